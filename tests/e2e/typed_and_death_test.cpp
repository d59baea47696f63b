// Typed tests, one test per type of the list, each failure naming its type; death checks, whose
// statement ends a child process while the test goes on. The fixture program is
// tests/fixtures/typed_and_death.cpp; the notices in the golden files point at its lines.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::string PROGRAM = "fixture_typed_and_death";

TEST(TypedTests, EachTypeIsATestOfItsOwnAndItsFailuresNameTheType) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--list", "typed::"}, PROGRAM),
           // Every type's test points at the body's name.
           preview({"--list", "--format", "json", "typed::default_is_empty"}, PROGRAM),
           app({"--test-threads", "1", "typed::"}, PROGRAM),
           app({"--test-threads", "1", "--exact", "typed::halving_undoes_doubling::1"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

TEST(DeathChecks, TheChildMustEndAsAskedHavingPrintedTheText) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--test-threads", "1", "death::"}, PROGRAM),
           // What the child prints is never the test's output, captured or not.
           app({"--nocapture", "--exact", "death::aborts_saying_why"}, PROGRAM),
           app({"--show-output", "--exact", "death::aborts_saying_why"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
