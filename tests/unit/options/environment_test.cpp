/*
 * Checks the snapshot of variables and start directory that option parsing works from. Most tests
 * pass a lookup function and a directory of their own, which lets them see what is asked for and
 * return values a real environment would make awkward; the last reads the running process.
 */
#include "runner/options/environment.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runner/options/setting_table.hpp"

namespace testrun {
namespace {

// No variable is set here, as only the directory matters to the caller.
Environment started_in(std::string directory) {
  return Environment::read([](std::string_view) { return std::nullopt; }, std::move(directory));
}

TEST(Environment, ReadsEveryVariableOfTheRowsOnceAndNothingElse) {
  std::vector<std::string> asked;
  const Environment environment = Environment::read(
      [&](std::string_view name) -> std::optional<std::string> {
        // Records repeated questions too, so the comparison below fails if a name is asked for
        // twice or out of order.
        asked.emplace_back(name);
        return "value of " + std::string(name);
      },
      "/start");
  const std::vector<std::string_view> names = setting_variables();
  EXPECT_EQ(asked, std::vector<std::string>(names.begin(), names.end()));
  // The set drops duplicates, so the sizes agree only if the names are distinct.
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size())
      << "two rows name the same variable";
  for (const std::string_view name : names) {
    EXPECT_EQ(environment.variable(name), (EnvSetting{name, "value of " + std::string(name)}));
  }
  // The system's own variables are read where they are used.
  EXPECT_EQ(environment.variable("TMPDIR").value, std::nullopt);
  EXPECT_EQ(environment.working_directory(), "/start");
}

TEST(Environment, NotValidTextReadsAsUnsetAndEmptyStaysSet) {
  const Environment environment = Environment::read(
      [](std::string_view name) -> std::optional<std::string> {
        if (name == "TESTRUN_PREVIEW") return "";
        // The byte 0xff cannot occur in UTF-8; the whole value is dropped, not cut down to `4`.
        if (name == "TESTRUN_THREADS") return "4\xff";
        return std::nullopt;
      },
      "/start");
  EXPECT_EQ(environment.variable("TESTRUN_PREVIEW").value, "");
  EXPECT_EQ(environment.variable("TESTRUN_THREADS").value, std::nullopt);
  EXPECT_EQ(environment.variable("TESTRUN_NOCAPTURE").value, std::nullopt);
}

TEST(Environment, AbsoluteFromTheStartDirectory) {
  struct Case {
    std::string directory;
    std::string path;
    std::string expected;
  };
  // Paths are joined as text: `a/../b` keeps its dots, a root directory gets no second slash, and
  // an empty path stays empty.
  const Case cases[] = {
      {"/start", "out.txt", "/start/out.txt"},
      {"/start", "a/../b", "/start/a/../b"},
      {"/start", "/elsewhere/out.txt", "/elsewhere/out.txt"},
      {"/", "out.txt", "/out.txt"},
      {"/start", "", ""},
      {"", "out.txt", "out.txt"},  // the directory was unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(started_in(c.directory).absolute(c.path), c.expected) << c.directory << " " << c.path;
  }
}

TEST(Environment, ReadsThisProcess) {
  ::setenv("TESTRUN_SHUFFLE_SEED", "12", 1);
  ::unsetenv("TESTRUN_SHUFFLE");
  // The seed is unset right after this, so finding 12 below shows that the value was kept from the
  // time of reading.
  const Environment environment = Environment::read();
  ::unsetenv("TESTRUN_SHUFFLE_SEED");
  EXPECT_EQ(environment.variable("TESTRUN_SHUFFLE_SEED").value, "12");
  EXPECT_EQ(environment.variable("TESTRUN_SHUFFLE").value, std::nullopt);
  ASSERT_FALSE(environment.working_directory().empty());
  EXPECT_EQ(environment.working_directory().front(), '/');
}

}  // namespace
}  // namespace testrun
