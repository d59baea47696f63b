#pragma once

// TESTRUN_SECTION: parts of a test that each run on their own. The test runs again from the top
// for each leaf of its sections, entering one new section per level on each run.

#include "test_entry.hpp"

namespace testrun::detail {

// Enters its section when this run of the test takes it, and leaves it when destroyed.
class SectionScope {
 public:
  SectionScope(const char* name, unsigned line);
  ~SectionScope();
  SectionScope(const SectionScope&) = delete;
  SectionScope& operator=(const SectionScope&) = delete;
  explicit operator bool() const noexcept { return entered_; }

 private:
  bool entered_ = false;
  bool tracked_ = false;  // entered on a test's own thread, where the paths are kept
  int exceptions_ = 0;    // in flight when it was entered
};

// Runs a test once for each leaf path of the sections it enters (once when it has none). A
// failure ends only its own path: the other paths still run, and the first failure is the
// test's.
TestEntryResult run_paths(TestEntryResult (*once)(const void* context), const void* context);
TestEntryResult run_paths(void (*body)());

}  // namespace testrun::detail

// TESTRUN_SECTION("name") { ... }: a section of the test; sections nest. Every failure inside one
// carries the line "  section: outer / inner". On a thread the test starts, a section is a plain
// block, run each time it is reached.
#define TESTRUN_SECTION(name)                                                                    \
  if (const ::testrun::detail::SectionScope TESTRUN_DETAIL_SECTION_NAME(__LINE__){name, __LINE__}; \
      !TESTRUN_DETAIL_SECTION_NAME(__LINE__)) {                                                  \
  } else
#define TESTRUN_DETAIL_SECTION_NAME(line) TESTRUN_DETAIL_SECTION_NAME_(line)
#define TESTRUN_DETAIL_SECTION_NAME_(line) testrun_section_##line
