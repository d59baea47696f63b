// The assertion family, fixtures and tables as a user's test program sees them: the failure
// text of every assertion kind, non-fatal checks, scoped context, fixture set-up and tear-down,
// one test per table row, and tests that must throw a given type. The fixture program is
// tests/fixtures/assertions.cpp; the notices in the golden files point at its lines.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::string PROGRAM = "fixture_assertions";

TEST(Assertions, EveryKindFailsWithItsText) {
  GoldenFile golden;
  const Invocation inv = app({"--test-threads", "1"}, PROGRAM);
  golden.expect(inv, run(inv));
}

TEST(Assertions, TableRowsAndFixtureTestsAreTestsOfTheirOwn) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--list"}, PROGRAM),
           app({"--test-threads", "1", "--exact", "tables::digits::wrong"}, PROGRAM),
           app({"--test-threads", "1", "--skip", "::wrong", "tables::"}, PROGRAM),
           app({"--test-threads", "1", "fixtures::"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

TEST(Assertions, MustThrowTestsAreMustFailTests) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--test-threads", "1", "checks::must"}, PROGRAM),
           preview({"--list", "--exclude-should-panic", "checks::must"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
