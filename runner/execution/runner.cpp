/*
 * Copies the listed cases and runs them one after another on the calling thread, printing a line
 * for each and turning the results into an exit status.
 */
#include "runner/execution/runner.hpp"

#include <cstdio>

#include "runner/notice/failure.hpp"
#include "runner/notice/thread_name.hpp"

namespace testrun {

int run_static_tests(int argc, char** argv, std::span<const TestCase* const> tests) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::vector<TestCase> owned;
  for (const TestCase* c : tests) owned.push_back(*c);
  return runner_main(arguments, std::move(owned));
}

int runner_main(const std::vector<std::string>&, std::vector<TestCase> tests) {
  bool all_passed = true;
  for (const TestCase& c : tests) {
    bool ok = true;
    try {
      ok = c.testfn.test().is_success();
    } catch (const Failure&) {
      ok = false;
    }
    std::printf("test %s ... %s\n", c.desc.name.c_str(), ok ? "ok" : "FAILED");
    // One failure keeps this false for good, whatever passes later; an empty list gives 0.
    all_passed = all_passed && ok;
  }
  return all_passed ? 0 : 101;
}

}  // namespace testrun
