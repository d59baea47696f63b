/*
 * Checks how Environment takes its settings from a lookup function and a start directory, and how
 * it resolves paths against that directory. Most tests pass their own lookup or fill in the fields
 * directly, so they do not depend on the real environment. The last one reads the actual process.
 */
#include "runner/options/environment.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace testrun {
namespace {

TEST(Environment, EachRowIsReadOnceByItsOwnName) {
  std::vector<std::string> asked;
  const Environment environment = Environment::read(
      [&](std::string_view name) -> std::optional<std::string> {
        asked.emplace_back(name);
        return "value of " + std::string(name);
      },
      "/start");
  // As many lookups as rows, none repeated, means that no two rows share a variable.
  EXPECT_EQ(asked.size(), std::size(environment_rows));
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size())
      << "two rows read the same field or name";
  for (EnvSetting Environment::*row : environment_rows) {
    const EnvSetting& setting = environment.*row;
    EXPECT_EQ(setting.value, "value of " + std::string(setting.name));
  }
  EXPECT_EQ(environment.working_directory, "/start");
}

TEST(Environment, NotValidTextReadsAsUnsetAndEmptyStaysSet) {
  const Environment environment = Environment::read(
      [](std::string_view name) -> std::optional<std::string> {
        if (name == "TESTRUN_PREVIEW") return "";
        // One bad byte discards the whole value; the leading 4 is not kept.
        if (name == "TESTRUN_THREADS") return "4\xff";
        return std::nullopt;
      },
      "/start");
  EXPECT_EQ(environment.preview.value, "");
  EXPECT_EQ(environment.threads.value, std::nullopt);
  EXPECT_EQ(environment.no_capture.value, std::nullopt);
}

TEST(Environment, AbsoluteFromTheStartDirectory) {
  struct Case {
    std::string directory;
    std::string path;
    std::string expected;
  };
  // The path is joined, not normalised: "a/../b" keeps its dots. A root directory adds no second
  // slash, and an empty path stays empty instead of becoming the directory.
  const Case cases[] = {
      {"/start", "out.txt", "/start/out.txt"},
      {"/start", "a/../b", "/start/a/../b"},
      {"/start", "/elsewhere/out.txt", "/elsewhere/out.txt"},
      {"/", "out.txt", "/out.txt"},
      {"/start", "", ""},
      {"", "out.txt", "out.txt"},  // the directory was unknown
  };
  for (const Case& c : cases) {
    Environment environment;
    environment.working_directory = c.directory;
    EXPECT_EQ(environment.absolute(c.path), c.expected) << c.directory << " " << c.path;
  }
}

TEST(Environment, ReadsThisProcess) {
  ::setenv("TESTRUN_SHUFFLE_SEED", "12", 1);
  ::unsetenv("TESTRUN_SHUFFLE");
  // Takes a copy of the values, so the variable can be removed before the checks, and a failing
  // check does not leave it set.
  const Environment environment = Environment::read();
  ::unsetenv("TESTRUN_SHUFFLE_SEED");
  EXPECT_EQ(environment.shuffle_seed.value, "12");
  EXPECT_EQ(environment.shuffle.value, std::nullopt);
  // Stops the test on an empty string, for which front() is undefined.
  ASSERT_FALSE(environment.working_directory.empty());
  EXPECT_EQ(environment.working_directory.front(), '/');
}

}  // namespace
}  // namespace testrun
