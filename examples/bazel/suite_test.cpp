// Forty generated tests that pass, and one declared test that fails.
#include <string>

#include <testrun/register.hpp>

namespace {

testrun::TestEntryResult pass() { return testrun::TestEntryResult::success(); }

[[maybe_unused]] const bool registered = [] {
  for (int i = 0; i < 40; ++i) {
    testrun::TestCase c;
    c.desc.name = "generated::test_" + std::to_string(10 + i);
    c.desc.source_path = "suite_test.cpp";
    c.testfn = testrun::TestFunction::static_test(&pass);
    testrun::register_test(std::move(c));
  }
  return true;
}();

}  // namespace

namespace checks {
TESTRUN_MODULE(checks);

TESTRUN_TEST(sum_is_wrong) { TESTRUN_ASSERT_EQ(2 + 2, 5); }

}  // namespace checks

TESTRUN_MAIN()
