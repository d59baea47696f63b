#include "e2e/expect.hpp"

namespace e2e {
namespace {

// The help text, whole; the reviewed copy lives in golden/help.txt.
TEST(Help, WholeTextAndStatus) {
  std::string expected = read_file(SOURCE_DIR "/tests/e2e/golden/help.txt");
  const std::string program = built("app_tests");
  expected.replace(expected.find("PROGRAM"), 7, program);
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h", "--color=purple"},
                           std::vector<std::string>{"dashboard", "-qh"}}) {
    const Outcome r = run({.program = program, .args = args});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
  // A closed standard output loses the help but not the status.
  const Outcome closed = run({.program = program, .args = {"--help"}, .close_stdout = true});
  EXPECT_EQ(closed.exit_code, 0);
}

}  // namespace
}  // namespace e2e
