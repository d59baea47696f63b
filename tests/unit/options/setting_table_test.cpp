/*
 * Checks the tables that turn options and environment variables into settings, and the functions
 * built on them. The first two tests look at the rows directly: that options and fields are
 * covered, and that a row is held to what it names. The others feed an in-memory environment to
 * parse_run_options or read_process_settings and compare the result with expected settings. A
 * malformed run setting is followed from the parse, which only stores its message, to
 * check_run_settings, which raises it.
 */
#include "runner/options/setting_table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runner/options/run_options.hpp"
#include "support/process.hpp"
#include "unit/options/test_environment.hpp"

namespace testrun {
namespace {

using test_support::environment;
using test_support::EnvSettings;
using test_support::failure_of;

// An option no row reads would be accepted and then forgotten. Help and -Z are the command
// line's own, checked before any row.
TEST(SettingRows, EveryOptionIsReadByARowAndEveryFieldHasOne) {
  std::set<Opt> read;
  // Shared by both loops, so a field name must be unique across the two tables together; insert
  // reports false for a second use and the failure names the field.
  std::set<std::string_view> fields;
  for (const SettingRow<RunOptions>& row : run_setting_rows()) {
    read.insert(row.options.begin(), row.options.end());
    EXPECT_TRUE(fields.insert(row.field).second) << row.field;
  }
  for (const SettingRow<ProcessSettings>& row : process_setting_rows()) {
    EXPECT_TRUE(row.options.begin() == row.options.end()) << row.field << " is read before the arguments";
    EXPECT_TRUE(fields.insert(row.field).second) << row.field;
  }
  for (const OptionSpec& spec : option_table) {
    const bool own = spec.id == Opt::help || spec.id == Opt::unstable;
    // On two bools this is an exclusive or: an option is read by a row or is the command line's
    // own, never both and never neither. A row that read help would give true and true, and fail.
    EXPECT_NE(read.count(spec.id) == 1, own) << spec.display_name();
  }
}

// A row sees only what it names, so that its spellings and variables in the table are all it
// reads.
TEST(SettingRows, ARowReadsOnlyItsOwnOptionsAndVariables) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  Occurrences seen;
  // Both options are recorded, so the refusal of exact below comes from the row's own list and not
  // from the option being absent.
  seen.record(Opt::list);
  seen.record(Opt::exact);
  const Environment env = environment({{"TESTRUN_SHUFFLE", "1"}, {"TESTRUN_REPEAT", "2"}});
  const Few<Opt, 2> options{Opt::list};
  const Few<std::string_view, 3> variables{"TESTRUN_SHUFFLE"};
  const Given given(seen, env, false, options, variables);
  EXPECT_TRUE(given.given(Opt::list));
  EXPECT_EQ(given.variable().value, "1");
  EXPECT_EQ(failure_of([&] { given.given(Opt::exact); }),
            "a setting row read an option it does not name");
  // Index 1 is past the single name in variables, so the read fails although TESTRUN_REPEAT is set
  // in the environment.
  EXPECT_EQ(failure_of([&] { given.variable(1); }), "a setting row read a variable it does not name");
}

// For cases that leave the defaults alone, whether the value is ignored, equals the default or is
// a fault.
const auto unchanged = [](RunOptions&) {};

// The expected limit keeps a text beside the duration, and that text is normalized: `1.250` gives
// 1250 ms shown as `1.25`, and `+2` is shown as `2`. The lambda copies both arguments because it
// outlives this call.
std::function<void(RunOptions&)> limit(long long millis, std::string shown) {
  return [=](RunOptions& o) { o.time_limit = TimeLimit{std::chrono::milliseconds(millis), shown}; };
}

// The settings of how tests run come from the environment only. A malformed one is no option
// error: its message waits for the run, and the first row's fault is the one raised.
TEST(SettingRows, HowTestsRunAndTheirFaults) {
  struct Case {
    EnvSettings env;
    std::function<void(RunOptions&)> expected;  // applied to the defaults
    std::string fault;                          // empty: none
  };
  const std::string isolate = "TESTRUN_ISOLATE is `Process`, should be `thread` or `process`.";
  // Flags count only as exactly `1`; `true` and `yes` are ignored without a fault. An explicit
  // process isolation wins over reused threads. A relative trace path is joined to /start, the
  // directory environment() starts in, while an empty one counts as unset. The repeat count
  // 4294967296 is 2^32, one more than 32 bits hold. A faulty variable leaves its own field at the
  // default but does not stop the others: with retries `-1` and repeat `2`, repeat is still 2.
  const Case cases[] = {
      {{{"TESTRUN_ISOLATE", "thread"}}, unchanged, ""},
      {{{"TESTRUN_ISOLATE", "process"}}, [](RunOptions& o) { o.executor = ExecutorKind::process; }, ""},
      {{{"TESTRUN_ISOLATE", "Process"}}, unchanged, isolate},
      {{{"TESTRUN_ISOLATE", ""}}, unchanged, "TESTRUN_ISOLATE is ``, should be `thread` or `process`."},
      {{{"TESTRUN_REUSE_THREADS", "1"}}, [](RunOptions& o) { o.executor = ExecutorKind::reused; }, ""},
      {{{"TESTRUN_REUSE_THREADS", "true"}}, unchanged, ""},
      {{{"TESTRUN_REUSE_THREADS", "1"}, {"TESTRUN_ISOLATE", "process"}},
       [](RunOptions& o) { o.executor = ExecutorKind::process; }, ""},
      {{{"TESTRUN_TIMEOUT", "2"}}, limit(2000, "2"), ""},
      {{{"TESTRUN_TIMEOUT", "+2"}}, limit(2000, "2"), ""},
      {{{"TESTRUN_TIMEOUT", "0.5"}}, limit(500, "0.5"), ""},
      {{{"TESTRUN_TIMEOUT", "1.250"}}, limit(1250, "1.25"), ""},
      {{{"TESTRUN_TIMEOUT", "0.001"}}, limit(1, "0.001"), ""},
      {{{"TESTRUN_TIMEOUT", "10.05"}}, limit(10050, "10.05"), ""},
      {{{"TESTRUN_REPEAT", "3"}}, [](RunOptions& o) { o.repeat = 3; }, ""},
      {{{"TESTRUN_REPEAT", "0"}}, unchanged, "TESTRUN_REPEAT is `0`, should be a positive integer."},
      {{{"TESTRUN_REPEAT", "4294967296"}}, unchanged,
       "TESTRUN_REPEAT is `4294967296`, should be a positive integer."},
      {{{"TESTRUN_BRIEF", "1"}}, [](RunOptions& o) { o.brief = true; }, ""},
      {{{"TESTRUN_BRIEF", "yes"}}, unchanged, ""},
      {{{"TESTRUN_RETRIES", "0"}}, unchanged, ""},
      {{{"TESTRUN_RETRIES", "1000"}}, [](RunOptions& o) { o.retries = 1000; }, ""},
      {{{"TESTRUN_RETRIES", "1001"}}, unchanged,
       "TESTRUN_RETRIES is `1001`, should be an integer from 0 to 1000."},
      {{{"TESTRUN_TRACE", "out/trace.json"}}, [](RunOptions& o) { o.trace_file = "/start/out/trace.json"; }, ""},
      {{{"TESTRUN_TRACE", "/tmp/t.json"}}, [](RunOptions& o) { o.trace_file = "/tmp/t.json"; }, ""},
      {{{"TESTRUN_TRACE", ""}}, unchanged, ""},
      {{{"TESTRUN_BATCH", "64"}}, [](RunOptions& o) { o.batch = 64; }, ""},
      {{{"TESTRUN_BATCH", "0"}}, unchanged, "TESTRUN_BATCH is `0`, should be a positive integer."},
      // The first fault in row order is the run's.
      {{{"TESTRUN_RETRIES", "-1"}, {"TESTRUN_TIMEOUT", "0"}, {"TESTRUN_ISOLATE", "Process"}},
       unchanged, isolate},
      {{{"TESTRUN_RETRIES", "-1"}, {"TESTRUN_REPEAT", "2"}}, [](RunOptions& o) { o.repeat = 2; },
       "TESTRUN_RETRIES is `-1`, should be an integer from 0 to 1000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.front().first + std::string("=") + c.env.front().second.value_or(""));
    // The listing must parse even with a malformed run setting, since the fault belongs to the
    // run.
    const ParseResult parsed = parse_run_options({"prog", "--list"}, environment(c.env));
    ASSERT_TRUE(std::holds_alternative<RunOptions>(parsed));
    const RunOptions& got = std::get<RunOptions>(parsed);
    RunOptions expected;
    expected.list = true;
    c.expected(expected);
    // The message is part of the expected options, so the comparison below is made on whole
    // objects and also notices a variable that changes some other field.
    if (!c.fault.empty()) expected.malformed_run_setting = c.fault;
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(got.malformed_run_setting.value_or(""), c.fault);
  }
}

// Digits are needed on both sides of a point, with at most three decimals, so `1.250` passes above
// and `1.2345` fails here. Zero is refused in any spelling, and there is an upper bound as well.
TEST(SettingRows, MalformedTimeLimitsAreFaults) {
  for (const char* value : {"", "0", "0.000", "1.2345", "-1", "1.", ".5", "1,5", "1s", " 1",
                            "1000000001"}) {
    SCOPED_TRACE(value);
    // std::get throws if the parse gave anything but options, so this also holds the fault back
    // from being an option error.
    const RunOptions options =
        std::get<RunOptions>(parse_run_options({"prog"}, environment({{"TESTRUN_TIMEOUT", value}})));
    EXPECT_EQ(options.time_limit, std::nullopt);
    EXPECT_EQ(options.malformed_run_setting,
              "TESTRUN_TIMEOUT is `" + std::string(value) + "`, should be a positive number of seconds.");
  }
}

// Without a stored message the check passes silently; with one, it fails with exactly that text.
TEST(SettingRows, TheRunRaisesTheFaultItWasGiven) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  RunOptions options;
  EXPECT_EQ(failure_of([&] { check_run_settings(options); }), std::nullopt);
  options.malformed_run_setting = "TESTRUN_REPEAT is `0`, should be a positive integer.";
  EXPECT_EQ(failure_of([&] { check_run_settings(options); }), options.malformed_run_setting);
}

// Unlike the run settings, a malformed value here yields no message: the field just takes a
// fallback.
TEST(SettingRows, ProcessSettings) {
  constexpr std::size_t fallback = 2 * 1024 * 1024;
  struct Case {
    const char* variable;
    std::optional<std::string> value;
    ProcessSettings expected;
  };
  using Mode = BacktraceMode;
  // Backtraces are off only when unset or exactly `0`, and full only for the exact word; anything
  // else, even empty or `00`, means short frames. Breaking on failure needs exactly `1`. The stack
  // size takes digits with an optional plus; `0` is a real value and stays 0, while an overflowing
  // number gives the fallback.
  const Case cases[] = {
      {"TESTRUN_BACKTRACE", std::nullopt, {Mode::off, false, fallback}},
      {"TESTRUN_BACKTRACE", "0", {Mode::off, false, fallback}},
      {"TESTRUN_BACKTRACE", "full", {Mode::full, false, fallback}},
      {"TESTRUN_BACKTRACE", "1", {Mode::short_frames, false, fallback}},
      {"TESTRUN_BACKTRACE", "", {Mode::short_frames, false, fallback}},
      {"TESTRUN_BACKTRACE", "FULL", {Mode::short_frames, false, fallback}},
      {"TESTRUN_BACKTRACE", "00", {Mode::short_frames, false, fallback}},
      {"TESTRUN_BREAK_ON_FAILURE", "1", {Mode::off, true, fallback}},
      {"TESTRUN_BREAK_ON_FAILURE", "0", {Mode::off, false, fallback}},
      {"TESTRUN_BREAK_ON_FAILURE", "", {Mode::off, false, fallback}},
      {"TESTRUN_BREAK_ON_FAILURE", "true", {Mode::off, false, fallback}},
      {"TESTRUN_BREAK_ON_FAILURE", "01", {Mode::off, false, fallback}},
      {"TESTRUN_MIN_STACK", "65536", {Mode::off, false, 65536}},
      {"TESTRUN_MIN_STACK", "+65536", {Mode::off, false, 65536}},
      {"TESTRUN_MIN_STACK", "0", {Mode::off, false, 0}},
      {"TESTRUN_MIN_STACK", "", {Mode::off, false, fallback}},
      {"TESTRUN_MIN_STACK", "+", {Mode::off, false, fallback}},
      {"TESTRUN_MIN_STACK", "-5", {Mode::off, false, fallback}},
      {"TESTRUN_MIN_STACK", "12k", {Mode::off, false, fallback}},
      {"TESTRUN_MIN_STACK", " 5", {Mode::off, false, fallback}},
      {"TESTRUN_MIN_STACK", "99999999999999999999999", {Mode::off, false, fallback}},
  };
  for (const Case& c : cases) {
    // A case without a value reaches the reader as an unset variable, and is printed apart from an
    // empty one.
    EXPECT_EQ(read_process_settings(environment({{c.variable, c.value}})), c.expected)
        << c.variable << "=" << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace testrun
