// The assertion family, fixtures and tables as a user's test program sees them: the failure
// text of every assertion kind, non-fatal checks, scoped context, fixture set-up and tear-down,
// one test per table row, and tests that must throw a given type. The fixture program is
// tests/fixtures/assertions.cpp; locations below are its lines and columns.
#include <vector>

#include "e2e/expect.hpp"

namespace e2e {
namespace {

const std::string PROGRAM = "fixture_assertions";

// The captured notice of NAME failing at LINE:COL of the fixture program with MESSAGE.
std::string notice(const std::string& name, const std::string& at, const std::string& message) {
  return "\nthread '" + name + "' ({TID}) panicked at tests/fixtures/assertions.cpp:" + at + ":\n" + message + "\n";
}

std::string compared(const std::string& op, const std::string& left, const std::string& right,
                     const std::string& message = "") {
  return "assertion `left " + op + " right` failed" + (message.empty() ? "" : ": " + message) +
         "\n  left: " + left + "\n right: " + right;
}

struct Expected {
  std::string name;
  std::string captured;  // the test's output with every notice; empty for a passing test
  bool must_fail_note = false;  // failed as a must-fail test: "note: test did not panic as expected"
};

// Every test of the program in name order, as one run on one thread reports it.
std::vector<Expected> every_test() {
  const auto one = [](std::string name, const std::string& at, const std::string& message) {
    std::string captured = notice(name, at, message);
    return Expected{std::move(name), std::move(captured)};
  };
  return {
      {"checks::comparison_with_message",
       notice("checks::comparison_with_message", "82:41", compared("==", "4", "5", "as the party says")) + NOTE},
      one("checks::condition_with_message", "81:40", "arithmetic is broken"),
      one("checks::escaping_exception", "109:14", "exception thrown: std::logic_error: escaped the body"),
      {"checks::fails_twice_and_goes_on",
       notice("checks::fails_twice_and_goes_on", "92:3", compared("==", "1", "2")) +
           notice("checks::fails_twice_and_goes_on", "93:3", "the second check") + "reached the end\n"},
      {"checks::fatal_after_non_fatal", notice("checks::fatal_after_non_fatal", "97:3", compared("!=", "3", "3")) +
                                            notice("checks::fatal_after_non_fatal", "98:3", "assertion failed: false")},
      {"checks::must_throw", ""},
      {"checks::must_throw_gets_another",
       notice("checks::must_throw_gets_another", "111:14",
              "exception thrown: std::out_of_range: not one character: 12\n  expected: std::invalid_argument"),
       true},
      {"checks::must_throw_gets_nothing", "", true},
      one("checks::no_throw_fails", "90:32",
          "assertion failed: `shop::parse_digit(\"?\")` does not throw: digits only\n"
          "  thrown: std::invalid_argument: not a digit: ?"),
      one("checks::scoped_rows", "106:5", compared("==", "5", "4") + "\n  scope: row 2\n  scope: input x"),
      one("checks::throws_another_type", "83:37",
          "assertion failed: `shop::parse_digit(\"12\")` throws std::invalid_argument\n"
          "  thrown: std::out_of_range: not one character: 12"),
      {"checks::throws_as_expected", ""},
      one("checks::throws_nothing", "84:32",
          "assertion failed: `shop::parse_digit(\"7\")` throws std::invalid_argument\n  thrown: nothing"),
      {"fixtures::Basket::fresh_for_each_test", ""},
      {"fixtures::Basket::starts_with_bread", ""},
      {"fixtures::LeakCheck::leaves_a_file_open",
       "body done\n" + notice("fixtures::LeakCheck::leaves_a_file_open", "144:18",
                              compared("==", "1", "0", "every file closed"))},
      {"fixtures::NoDatabase::body_never_runs",
       "connecting\n" + notice("fixtures::NoDatabase::body_never_runs", "132:5", "no database to connect to")},
      one("fixtures::ThrowingSetUp::body_never_runs", "140:31", "exception thrown: std::runtime_error: set-up threw"),
      {"tables::digits::seven", ""},
      one("tables::digits::wrong", "162:63", compared("==", "8", "9")),
      {"tables::digits::zero", ""},
      {"tables::even::0", ""},
      {"tables::even::1", ""},
      one("tables::even::2", "165:83", compared("==", "1", "0")),
      one("values::characters", "48:28", compared("==", "'a'", "'\\''")),
      one("values::containers", "49:28", compared("==", "[1, 2, 3]", "[1, 2, 4]")),
      one("values::customized", "66:28", compared("==", "12.50 EUR", "9.99 EUR")),
      one("values::doubles", "54:25", compared("==", "0.30000000000000004", "0.3")),
      one("values::doubles_near", "55:30",
          "assertion `|left - right| <= tolerance` failed\n  left: 0.30000000000000004\n right: 0.31\n"
          "  tolerance: 0.001"),
      {"values::enums_and_pointers",
       notice("values::enums_and_pointers", "62:3", compared("==", "shop::Color(2)", "shop::Color(0)")) +
           notice("values::enums_and_pointers", "64:3", compared("!=", "nullptr", "nullptr"))},
      one("values::maps", "52:3", compared("==", "{\"apples\": 3, \"pears\": 0}", "{\"apples\": 3}")),
      {"values::orderings", notice("values::orderings", "72:3", compared(">=", "3", "4")) +
                                notice("values::orderings", "73:3", compared(">", "\"apple\"", "\"pear\"")) +
                                notice("values::orderings", "74:3", compared("<=", "2.5", "1"))},
      {"values::pairs_tuples_optionals",
       notice("values::pairs_tuples_optionals", "57:3", compared("==", "(1, \"one\")", "(2, \"two\")")) +
           notice("values::pairs_tuples_optionals", "58:3", compared("==", "(1, 'x', 2.5)", "(1, 'y', 2.5)")) +
           notice("values::pairs_tuples_optionals", "59:3", compared("==", "optional(5)", "nullopt"))},
      one("values::streamed", "67:26", compared("==", "<1|2>", "<2|1>")),
      one("values::strings", "47:25", compared("==", "\"tab\\there\"", "\"quote\\\"d\\n\"")),
      one("values::unprintable", "68:29", compared("==", "<shop::Opaque>", "<shop::Opaque>")),
  };
}

bool failed(const Expected& e) { return !e.captured.empty() || e.must_fail_note; }

// The pretty report of a run of `tests` on one thread, `filtered` others left out.
std::string pretty_report(const std::vector<Expected>& tests, int filtered) {
  std::string out = "\nrunning " + std::to_string(tests.size()) + (tests.size() == 1 ? " test\n" : " tests\n");
  int passed = 0;
  for (const Expected& e : tests) {
    out += "test " + e.name + " ... " + (failed(e) ? "FAILED\n" : "ok\n");
    passed += failed(e) ? 0 : 1;
  }
  const int failures = static_cast<int>(tests.size()) - passed;
  if (failures > 0) {
    out += "\nfailures:\n\n";
    for (const Expected& e : tests) {
      if (!failed(e)) continue;
      out += "---- " + e.name + " stdout ----\n" + e.captured +
             (e.must_fail_note ? "note: test did not panic as expected\n" : "\n");
    }
    out += "\nfailures:\n";
    for (const Expected& e : tests) {
      if (failed(e)) out += "    " + e.name + "\n";
    }
  }
  return out + "\ntest result: " + (failures > 0 ? "FAILED" : "ok") + ". " + std::to_string(passed) +
         " passed; " + std::to_string(failures) + " failed; 0 ignored; 0 measured; " + std::to_string(filtered) +
         " filtered out; finished in {TIME}s\n\n";
}

TEST(Assertions, EveryKindFailsWithItsTextAndTheRunGoesOn) {
  const std::vector<Expected> tests = every_test();
  const Outcome r = run(app({"--test-threads", "1"}, PROGRAM));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(matches(r.out, pretty_report(tests, 0))) << r.out;
}

TEST(Assertions, EachTableRowAndFixtureTestIsListedAsATestOfItsOwn) {
  std::string listing;
  for (const Expected& e : every_test()) listing += e.name + ": test\n";
  const Outcome r = run(app({"--list"}, PROGRAM));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, listing + "\n36 tests, 0 benchmarks\n");
}

TEST(Assertions, OneRowOrOneFixtureTestRunsAlone) {
  const std::vector<Expected> all = every_test();
  const auto only = [&](const std::string& name) {
    for (const Expected& e : all) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << name;
    return Expected{};
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"--exact", "tables::digits::wrong"}, {"tables::digits::wrong"}},
      {{"tables::digits::"}, {"tables::digits::seven", "tables::digits::wrong", "tables::digits::zero"}},
      {{"--skip", "::wrong", "tables::"}, {"tables::digits::seven", "tables::digits::zero", "tables::even::0",
                                          "tables::even::1", "tables::even::2"}},
      {{"--exact", "fixtures::NoDatabase::body_never_runs"}, {"fixtures::NoDatabase::body_never_runs"}},
  };
  for (const Case& c : cases) {
    Invocation inv = app({"--test-threads", "1"}, PROGRAM);
    inv.args.insert(inv.args.end(), c.args.begin(), c.args.end());
    std::vector<Expected> selected;
    for (const std::string& name : c.names) selected.push_back(only(name));
    // The first failure of the process carries the backtrace note.
    for (Expected& e : selected) {
      if (!e.captured.empty()) {
        e.captured += NOTE;
        break;
      }
    }
    const Outcome r = run(inv);
    bool any_failed = false;
    for (const Expected& e : selected) any_failed = any_failed || failed(e);
    EXPECT_EQ(r.exit_code, any_failed ? 101 : 0) << c.args[0];
    EXPECT_TRUE(matches(r.out, pretty_report(selected, 36 - static_cast<int>(selected.size())))) << r.out;
  }
}

TEST(Assertions, MustThrowTestsAreMustFailTests) {
  const Outcome all = run(app({"--list", "checks::must"}, PROGRAM));
  EXPECT_EQ(all.out,
            "checks::must_throw: test\nchecks::must_throw_gets_another: test\nchecks::must_throw_gets_nothing: test\n"
            "\n3 tests, 0 benchmarks\n");
  const Outcome excluded = run(preview({"--list", "--exclude-should-panic", "checks::must"}, PROGRAM));
  EXPECT_EQ(excluded.exit_code, 0);
  EXPECT_EQ(excluded.out, "0 tests, 0 benchmarks\n");
}

}  // namespace
}  // namespace e2e
