#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

// The help text, whole, in golden/help.txt with PROGRAM for the program's path (the unit test
// of the help text reads the same file).
TEST(Help, WholeTextAndStatus) {
  GoldenFile help("help.txt", GoldenFile::Layout::whole);
  const std::string program = built("app_tests");
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h", "--color=purple"},
                           std::vector<std::string>{"dashboard", "-qh"}}) {
    const Outcome r = run({.program = program, .args = args});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::string out = r.out;
    if (const auto at = out.find(program); at != std::string::npos) out.replace(at, program.size(), "PROGRAM");
    EXPECT_TRUE(help.check("", out));
  }
  // A closed standard output loses the help but not the status.
  const Outcome closed = run({.program = program, .args = {"--help"}, .close_stdout = true});
  EXPECT_EQ(closed.exit_code, 0);
}

}  // namespace
}  // namespace e2e
