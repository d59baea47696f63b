// Tests named by free text, and tests made of sections, each leaf path a run of the test from
// the top. The fixture program is tests/fixtures/natives.cpp; the notices in the golden files
// point at its lines.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::string PROGRAM = "fixture_natives";

// A free-text name is the test's name everywhere: listed, selected whole or in part, and
// reported as written, escaped in the documents as any name is.
TEST(FreeTextNames, AreSelectedAndReportedAsWritten) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--list"}, PROGRAM),
           app({"--test-threads", "1", "free_text::"}, PROGRAM),
           app({"--exact", "free_text::parses a port"}, PROGRAM),
           app({"--exact", "parses a port"}, PROGRAM),
           app({"a port", "--skip", "over"}, PROGRAM),
           preview({"--list", "--format", "json", "quotes"}, PROGRAM),
           preview({"--format", "junit", "--exact", "free_text::quotes \"and\" <angles> & ampersands"},
                   PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

// Each leaf runs the test from the top, its failures naming their path; a failed path leaves
// the others to run. The same on a new thread per test, on reused workers and in a process per
// test.
TEST(Sections, EachLeafPathRunsFromTheTopAndItsFailuresNameIt) {
  GoldenFile golden;
  for (const char* mode : {"thread", "reuse", "process"}) {
    Invocation inv = app({"--test-threads", "1", "--show-output", "sections::"}, PROGRAM);
    if (std::string(mode) == "reuse") {
      inv = isolated(inv, "thread");
      inv.env["TESTRUN_REUSE_THREADS"] = "1";
    } else {
      inv = isolated(inv, mode);
    }
    golden.expect(inv, run(inv));
  }
}

// A typed test is named by its type as the list writes it; a list given by name names each type
// as the runner shows types.
TEST(TypedTests, AreNamedByTheirTypes) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--list", "typed_names::"}, PROGRAM),
           app({"--exact", "typed_names::named_as_written<std::pair<int, long>>"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
