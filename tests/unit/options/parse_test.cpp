/*
 * Runs command lines through parse_run_options against made-up environments and checks the one
 * result each gives: options, help or an error text. Most tests are tables of rows built by three
 * small helpers and handed to one loop, which compares complete RunOptions with the defaults as
 * changed by the row. Many rows hold two faults at once, because the order of the checks is part
 * of what is tested: the scan, then repetitions, help, refusals of preview features, and the
 * checks of values. Malformed environment values that end parsing with a failure have a test of
 * their own at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/options/help.hpp"
#include "runner/options/run_options.hpp"
#include "support/process.hpp"
#include "unit/options/test_environment.hpp"

namespace testrun {
namespace {

using test_support::failure_of;

using Settings = test_support::EnvSettings;
using test_support::environment;

// An empty value is enough: it is the variable being set that counts, and a row below shows that
// `0` works as well.
const Settings::value_type preview{"TESTRUN_PREVIEW", ""};
// Only together with the variable above does this open the preview options; either one alone is
// not enough.
const std::vector<std::string> unstable = {"-Z", "unstable-options"};

// Puts the two words in front, so that a row's last option can still be one whose value is missing
// or odd without swallowing them.
std::vector<std::string> with_unstable(std::vector<std::string> args) {
  args.insert(args.begin(), unstable.begin(), unstable.end());
  return args;
}

// `word` is `flag` for options without a value, `option` for those with one and `format` for a
// report format: `shuffle` and `flag` give `The "shuffle" flag is only accepted ...`.
std::string refusal(const std::string& name, const std::string& word) {
  return "The \"" + name + "\" " + word +
         " is only accepted on the preview compiler with -Z unstable-options";
}

// Parses "prog" + args in `env`; parsing must write nothing.
ParseResult parse(const std::vector<std::string>& args, const Settings& env = {}) {
  // The parser expects the program's name first, so the rows can leave it out.
  std::vector<std::string> all = {"prog"};
  all.insert(all.end(), args.begin(), args.end());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ParseResult result = parse_run_options(all, environment(env));
  // These are EXPECT and not ASSERT because a fatal assertion returns without a value, which does
  // not compile in a function that returns one. Both captures must be ended here, or the next call
  // could not start its own.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  return result;
}

// The brackets keep empty arguments and spaces visible in a failure's trace: `--skip` and an empty
// value show as `[--skip][]`.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text;
}

// One row of a table. run_cases looks at `help` first, then at `error`, and takes a row with
// neither for accepted options, so a row that fills in two of them would have the later one
// ignored.
struct Case {
  std::vector<std::string> args;
  Settings env;
  // Exactly one of these describes the expected result.
  std::string error;
  std::function<void(RunOptions&)> options;  // applied to the defaults
  bool help = false;
};

// The text must not be empty, since an empty one marks a row as accepted. It is compared in full,
// so a change in the wording of a message has to be made here too.
Case error(std::vector<std::string> args, std::string text,
           Settings env = {}) {
  return {std::move(args), std::move(env), std::move(text), {}, false};
}
// `options` states only what differs from a default RunOptions. Fields it does not touch are still
// compared, and so must keep their defaults, warnings included.
Case accepted(std::vector<std::string> args, std::function<void(RunOptions&)> options,
              Settings env = {}) {
  return {std::move(args), std::move(env), "", std::move(options), false};
}
// Expects only that help is the result; its text is compared in HelpTextIsTheResult.
Case help(std::vector<std::string> args, Settings env = {}) {
  return {std::move(args), std::move(env), "", {}, true};
}

// A result of the wrong kind fails an ASSERT and leaves this function, so the rows after it are
// not run. A wrong value inside the right kind is an EXPECT and lets the table go on.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ParseResult result = parse(c.args, c.env);
    if (c.help) {
      EXPECT_TRUE(std::holds_alternative<HelpShown>(result));
    } else if (!c.error.empty()) {
      const auto* got = std::get_if<OptionError>(&result);
      ASSERT_NE(got, nullptr) << "expected error: " << c.error;
      EXPECT_EQ(got->text, c.error);
    } else {
      const auto* got = std::get_if<RunOptions>(&result);
      // Shows what came instead, as the error's text is usually enough to find the cause.
      ASSERT_NE(got, nullptr) << (std::holds_alternative<OptionError>(result)
                                      ? std::get<OptionError>(result).text
                                      : std::string("help shown"));
      RunOptions expected;
      if (c.options) c.options(expected);
      // Compares the whole structure, so a new field needs to take part in its equality to be
      // covered by these tables.
      EXPECT_TRUE(*got == expected);
    }
  }
}

// For rows where the arguments are valid but must change nothing.
const auto defaults = [](RunOptions&) {};

// The log file at `path`, and its warning.
std::function<void(RunOptions&)> logfile(std::string path) {
  // Copies the path, because the returned function is called after the parameter is gone. The path
  // is the expected one, already absolute: `-q` on the command line is `/start/-q` here.
  return [path](RunOptions& o) {
    o.logfile = path;
    o.warnings = {"warning: `--logfile` is deprecated"};
  };
}

TEST(ParseRunOptions, ScanSplitsOptionsValuesAndFilters) {
  // In the last rows, `-qZunstable-options` is read letter by letter: `q` takes no value, so the
  // scan goes on to `Z`, which does and takes the remaining `unstable-options`. The long spelling
  // `--Z` accepts its value after `=` or as the next argument.
  run_cases({
      accepted({}, defaults),
      accepted({"-q"}, [](RunOptions& o) { o.format = ReportFormat::terse; }),
      accepted({"--quiet"}, [](RunOptions& o) { o.format = ReportFormat::terse; }),
      // A one-letter long name is the short option.
      accepted({"--q"}, [](RunOptions& o) { o.format = ReportFormat::terse; }),
      accepted({"foo", "--list", "bar"},
               [](RunOptions& o) {
                 // An option between two filters does not end them, and they keep their order.
                 o.list = true;
                 o.filters = {"foo", "bar"};
               }),
      accepted({"foo", "--", "--bar", "-q"}, [](RunOptions& o) { o.filters = {"foo", "--bar", "-q"}; }),
      accepted({"--", "--"}, [](RunOptions& o) { o.filters = {"--"}; }),
      accepted({"-", "x"}, [](RunOptions& o) { o.filters = {"-", "x"}; }),
      accepted({""}, [](RunOptions& o) { o.filters = {""}; }),
      accepted({"--skip", "a", "--skip=b", "--skip="},
               [](RunOptions& o) { o.skip = {"a", "b", ""}; }),
      // A value option takes the next argument whatever it looks like.
      accepted({"--skip", "--exact"}, [](RunOptions& o) { o.skip = {"--exact"}; }),
      accepted({"--skip", "--", "dashboard"},
               [](RunOptions& o) {
                 // This `--` was used up as the value of `--skip`, so it neither ends the options
                 // nor becomes a filter.
                 o.skip = {"--"};
                 o.filters = {"dashboard"};
               }),
      accepted({"--logfile", "-q"}, logfile("/start/-q")),
      accepted({"--logfile=a=b"}, logfile("/start/a=b")),
      accepted({"--exact", "--show-output", "--nocapture", "--no-capture"},
               [](RunOptions& o) {
                 // The two spellings of the capture flag may be given together and set the same
                 // field; they do not count as a repetition.
                 o.exact = true;
                 o.show_output = true;
                 o.no_capture = true;
               }),
      accepted({"--bench"},
               [](RunOptions& o) {
                 // Asking for benchmarks alone turns the tests off. With `--test` added both run,
                 // and `--test` alone is the default.
                 o.run_benchmarks = true;
                 o.run_tests = false;
               }),
      accepted({"--bench", "--test"}, [](RunOptions& o) { o.run_benchmarks = true; }),
      accepted({"--test"}, defaults),
      // The rest of a short group is the value of a value option inside it.
      accepted({"-qZunstable-options", "--shuffle"},
               [](RunOptions& o) {
                 o.format = ReportFormat::terse;
                 o.shuffle = true;
               },
               {preview}),
      accepted({"-Zunstable-options", "--shuffle"}, [](RunOptions& o) { o.shuffle = true; },
               {preview}),
      accepted({"--Z=unstable-options", "--shuffle"}, [](RunOptions& o) { o.shuffle = true; },
               {preview}),
      accepted({"--Z", "unstable-options", "--shuffle"}, [](RunOptions& o) { o.shuffle = true; },
               {preview}),
  });
}

TEST(ParseRunOptions, ScanFaults) {
  // In `-q=1` the equals sign is read as the next letter of the group, so it is itself the unknown
  // option. A character of two bytes is reported whole, not by its first byte. A flag refuses a
  // value even when nothing follows the `=`.
  run_cases({
      error({"-x"}, "Unrecognized option: 'x'"),
      error({"-qx"}, "Unrecognized option: 'x'"),
      error({"-q=1"}, "Unrecognized option: '='"),
      error({"-\xc3\xa9"}, "Unrecognized option: '\xc3\xa9'"),
      error({"--bogus"}, "Unrecognized option: 'bogus'"),
      error({"--bogus=1"}, "Unrecognized option: 'bogus'"),
      error({"--=1"}, "Unrecognized option: ''"),
      error({"--x"}, "Unrecognized option: 'x'"),
      error({"--Help"}, "Unrecognized option: 'Help'"),
      error({"--nocapture=1"}, "Option 'nocapture' does not take an argument"),
      error({"--list=1"}, "Option 'list' does not take an argument"),
      error({"--list="}, "Option 'list' does not take an argument"),
      error({"--q=1"}, "Option 'q' does not take an argument"),
      error({"--color"}, "Argument to option 'color' missing"),
      error({"--list", "--skip"}, "Argument to option 'skip' missing"),
      error({"-qZ"}, "Argument to option 'Z' missing"),
      error({"--Z"}, "Argument to option 'Z' missing"),
      // The scan stops at its first fault; repetitions are only checked after it.
      error({"--exact", "--exact", "--bogus"}, "Unrecognized option: 'bogus'"),
      error({"--bogus", "--color"}, "Unrecognized option: 'bogus'"),
      error({"--help", "--bogus"}, "Unrecognized option: 'bogus'"),
  });
}

TEST(ParseRunOptions, RepetitionsInTableOrder) {
  // Spellings of the same option are counted together and reported by the long name, so `-q
  // --quiet` and `-qq` both name `quiet`. Two `-Z` are refused for being two, before their unknown
  // values are looked at.
  run_cases({
      error({"--exact", "--exact"}, "Option 'exact' given more than once"),
      error({"-q", "--quiet"}, "Option 'quiet' given more than once"),
      error({"-qq"}, "Option 'quiet' given more than once"),
      error({"-h", "-h"}, "Option 'help' given more than once"),
      error({"-h", "--list", "--list"}, "Option 'list' given more than once"),
      error({"-Z", "a", "-Z", "b"}, "Option 'Z' given more than once"),
      error({"--nocapture", "--nocapture"}, "Option 'nocapture' given more than once"),
      // Table order, not command-line order.
      error({"--exact", "--exact", "--list", "--list"}, "Option 'list' given more than once"),
      error({"--nocapture", "--nocapture", "--shuffle-seed", "1", "--shuffle-seed", "2"},
            "Option 'shuffle-seed' given more than once"),
      error({"--color", "never", "--color", "never"}, "Option 'color' given more than once"),
  });
}

TEST(ParseRunOptions, HelpComesFirstAndLooksAtNothingElse) {
  // Help wins over bad values, refused options and malformed variables, but not over faults of the
  // scan or repetitions: `--help --bogus` and `-h -h` are errors in the tests above. Parsing must
  // therefore finish both before it looks for help.
  run_cases({
      help({"-h", "--color=purple"}),
      help({"--help", "--test-threads", "0", "--format", "json"}),
      help({"--h"}),
      help({"-qh"}),
      help({"-h", "-Z", "unstable-options"}),
      help({"-h", "-Z", "unstable-options", "--report-time"},
           {preview, {"TESTRUN_TIME_UNIT", "bad"}, {"TESTRUN_SHUFFLE_SEED", "bad"}}),
  });
}

TEST(ParseRunOptions, ExperimentalModeAndRefusals) {
  // The preview variable counts as set with an empty value or `0`, but not when it is no valid
  // text. When several preview options are given without the mode, the first in check order is
  // named: `--shuffle-seed 1 --shuffle` is refused for `shuffle`. Refusals also come before the
  // conflict of the two ignored options.
  run_cases({
      error({"-Z", "unstable-options"}, "the option `Z` is only accepted on the preview compiler"),
      error({"-Z", "unstable-options"}, "the option `Z` is only accepted on the preview compiler",
            {{"TESTRUN_PREVIEW", "\xff"}}),
      // The variable is checked before the value.
      error({"-Z", "foo"}, "the option `Z` is only accepted on the preview compiler"),
      error({"-Z", "foo"}, "Unrecognized option to `Z`", {preview}),
      error({"-Z", "unstable-options "}, "Unrecognized option to `Z`", {preview}),
      accepted(unstable, defaults, {preview}),
      accepted(unstable, defaults, {{"TESTRUN_PREVIEW", "0"}}),
      // Without -Z the variable alone changes nothing.
      error({"--shuffle"}, refusal("shuffle", "flag"), {preview}),

      error({"--force-run-in-process"}, refusal("force-run-in-process", "flag")),
      error({"--exclude-should-panic"}, refusal("exclude-should-panic", "flag")),
      error({"--fail-fast"}, refusal("fail-fast", "flag")),
      error({"--report-time"}, refusal("report-time", "flag")),
      error({"--ensure-time"}, refusal("ensure-time", "flag")),
      error({"--shuffle"}, refusal("shuffle", "flag")),
      error({"--shuffle-seed", "12"}, refusal("shuffle-seed", "option")),
      error({"--shuffle-seed", "x"}, refusal("shuffle-seed", "option")),
      error({"--format", "json"}, refusal("json", "format")),
      error({"--format=junit"}, refusal("junit", "format")),
      error({"-q", "--format", "json"}, refusal("json", "format")),
      // Refusals come in check order, whatever the command-line order.
      error({"--report-time", "--fail-fast"}, refusal("fail-fast", "flag")),
      error({"--shuffle", "--exclude-should-panic", "--force-run-in-process"},
            refusal("force-run-in-process", "flag")),
      error({"--ensure-time", "--report-time"}, refusal("report-time", "flag")),
      error({"--shuffle-seed", "1", "--shuffle"}, refusal("shuffle", "flag")),
      error({"--include-ignored", "--ignored", "--shuffle-seed", "1"},
            refusal("shuffle-seed", "option")),
      // Threshold variables are not read when time reporting is refused or off.
      error({"--report-time"}, refusal("report-time", "flag"), {{"TESTRUN_TIME_UNIT", "bad"}}),
      accepted(unstable, defaults, {preview, {"TESTRUN_TIME_UNIT", "bad"}}),

      accepted(with_unstable({"--force-run-in-process", "--exclude-should-panic", "--fail-fast"}),
               [](RunOptions& o) {
                 o.force_run_in_process = true;
                 o.exclude_should_panic = true;
                 o.fail_fast = true;
               },
               {preview}),
      accepted(with_unstable({"--report-time"}),
               [](RunOptions& o) { o.time_settings = ExecTimeSettings{}; }, {preview}),
      accepted(with_unstable({"--ensure-time"}),
               [](RunOptions& o) {
                 // Asking for the limit to be enforced is enough to turn time reporting on;
                 // `--report-time` need not be given as well.
                 o.time_settings = ExecTimeSettings{};
                 o.time_settings->fail_on_critical = true;
               },
               {preview}),
      accepted(with_unstable({"--report-time", "--ensure-time"}),
               [](RunOptions& o) {
                 o.time_settings = ExecTimeSettings{};
                 // The variable gives the warning time first and the critical time second, in
                 // milliseconds.
                 o.time_settings->unit = {Duration::from_millis(500), Duration::from_millis(2000)};
                 o.time_settings->fail_on_critical = true;
               },
               {preview, {"TESTRUN_TIME_UNIT", "500,2000"}}),
      accepted(with_unstable({"--format", "json"}),
               [](RunOptions& o) { o.format = ReportFormat::json; }, {preview}),
      accepted(with_unstable({"-q", "--format", "junit"}),
               [](RunOptions& o) { o.format = ReportFormat::junit; }, {preview}),
  });
}

TEST(ParseRunOptions, ShuffleAndSeed) {
  // Sets both fields in a row's expectation, so that it always says whether a seed also turned
  // shuffling on. It does not: `--shuffle-seed 5` needs `--shuffle` beside it.
  const auto seeded = [](std::optional<std::uint64_t> seed, bool shuffle) {
    return [seed, shuffle](RunOptions& o) {
      o.shuffle_seed = seed;
      o.shuffle = shuffle;
    };
  };
  // The opening parenthesis is closed by the reason that the rows append.
  const std::string number = "argument for --shuffle-seed must be a number (error: ";
  // 18446744073709551615 is the largest 64-bit value, and one more is too large. `+0` is a seed of
  // 0, which differs from no seed. Of the variables, an empty TESTRUN_SHUFFLE turns shuffling on
  // and `0` leaves it off. A seed given as an option keeps the variable from being parsed, so
  // `junk` does no harm there.
  run_cases({
      accepted(with_unstable({"--shuffle-seed", "5", "--shuffle"}), seeded(5, true), {preview}),
      accepted(with_unstable({"--shuffle-seed", "+0"}), seeded(0, false), {preview}),
      accepted(with_unstable({"--shuffle-seed", "18446744073709551615"}),
               seeded(18446744073709551615ULL, false), {preview}),
      error(with_unstable({"--shuffle-seed", "18446744073709551616"}),
            number + "number too large to fit in target type)", {preview}),
      error(with_unstable({"--shuffle-seed", "x"}), number + "invalid digit found in string)",
            {preview}),
      error(with_unstable({"--shuffle-seed", "-1"}), number + "invalid digit found in string)",
            {preview}),
      error(with_unstable({"--shuffle-seed", "+"}), number + "invalid digit found in string)",
            {preview}),
      error(with_unstable({"--shuffle-seed="}), number + "cannot parse integer from empty string)",
            {preview}),

      // The variables count only in experimental mode and only without the options.
      accepted(unstable, seeded(std::nullopt, true), {preview, {"TESTRUN_SHUFFLE", "1"}}),
      accepted(unstable, seeded(std::nullopt, true), {preview, {"TESTRUN_SHUFFLE", ""}}),
      accepted(unstable, seeded(std::nullopt, false), {preview, {"TESTRUN_SHUFFLE", "0"}}),
      accepted(unstable, seeded(std::nullopt, false), {preview, {"TESTRUN_SHUFFLE", "\xff"}}),
      accepted({}, defaults, {{"TESTRUN_SHUFFLE", "1"}, {"TESTRUN_SHUFFLE_SEED", "junk"}}),
      accepted(unstable, seeded(7, false), {preview, {"TESTRUN_SHUFFLE_SEED", "+7"}}),
      accepted(unstable, seeded(std::nullopt, false), {preview, {"TESTRUN_SHUFFLE_SEED", "\xff"}}),
      accepted(with_unstable({"--shuffle-seed", "3"}), seeded(3, false),
               {preview, {"TESTRUN_SHUFFLE_SEED", "junk"}}),
  });
}

TEST(ParseRunOptions, ValueChecks) {
  const std::string threads = "argument for --test-threads must be a number > 0 (error: ";
  // Numbers are parsed before they are compared with zero, so `+0` gets the message about 0 and
  // not the one about digits. Leading zeros and one plus sign are accepted, while a trailing space
  // or a second plus is an invalid digit. Names of colours and formats are matched with their
  // case, and `--format pretty` overrides the terse format that `-q` would give.
  run_cases({
      error({"--include-ignored", "--ignored"},
            "the options --include-ignored and --ignored are mutually exclusive"),
      accepted({"--ignored"}, [](RunOptions& o) { o.ignored_mode = IgnoredMode::only; }),
      accepted({"--include-ignored"}, [](RunOptions& o) { o.ignored_mode = IgnoredMode::also; }),

      accepted({}, [](RunOptions& o) { o.no_capture = true; }, {{"TESTRUN_NOCAPTURE", ""}}),
      accepted({}, [](RunOptions& o) { o.no_capture = true; }, {{"TESTRUN_NOCAPTURE", "1"}}),
      accepted({}, defaults, {{"TESTRUN_NOCAPTURE", "0"}}),
      accepted({}, defaults, {{"TESTRUN_NOCAPTURE", "\xff"}}),
      accepted({"--nocapture"}, [](RunOptions& o) { o.no_capture = true; },
               {{"TESTRUN_NOCAPTURE", "0"}}),

      error({"--test-threads", "0"}, "argument for --test-threads must not be 0"),
      error({"--test-threads", "+0"}, "argument for --test-threads must not be 0"),
      error({"--test-threads", "abc"}, threads + "invalid digit found in string)"),
      error({"--test-threads", "4 "}, threads + "invalid digit found in string)"),
      error({"--test-threads", "-1"}, threads + "invalid digit found in string)"),
      error({"--test-threads", "++1"}, threads + "invalid digit found in string)"),
      error({"--test-threads="}, threads + "cannot parse integer from empty string)"),
      error({"--test-threads", "18446744073709551616"},
            threads + "number too large to fit in target type)"),
      accepted({"--test-threads", "+4"}, [](RunOptions& o) { o.test_threads = 4; }),
      accepted({"--test-threads=007"}, [](RunOptions& o) { o.test_threads = 7; }),
      accepted({"--test-threads", "18446744073709551615"},
               [](RunOptions& o) { o.test_threads = 18446744073709551615ULL; }),

      accepted({"--color", "always"}, [](RunOptions& o) { o.color = ColorMode::always; }),
      accepted({"--color=never"}, [](RunOptions& o) { o.color = ColorMode::never; }),
      accepted({"--color", "auto"}, defaults),
      error({"--color", "Auto"}, "argument for --color must be auto, always, or never (was Auto)"),
      error({"--color="}, "argument for --color must be auto, always, or never (was )"),

      accepted({"-q", "--format", "pretty"}, defaults),
      accepted({"--format", "terse"}, [](RunOptions& o) { o.format = ReportFormat::terse; }),
      error({"--format", "xml"},
            "argument for --format must be pretty, terse, json or junit (was xml)"),
      error({"--format", "JSON"},
            "argument for --format must be pretty, terse, json or junit (was JSON)"),

      // Check order: ignored modes, threads, colour, format.
      error({"--test-threads", "0", "--ignored", "--include-ignored"},
            "the options --include-ignored and --ignored are mutually exclusive"),
      error({"--color", "x", "--test-threads", "0"}, "argument for --test-threads must not be 0"),
      error({"--format", "json", "--color", "x"},
            "argument for --color must be auto, always, or never (was x)"),
  });
}

// The parser knows the formats only through their table.
TEST(ParseRunOptions, EveryFormatOfTheTable) {
  // Goes through the table itself, so a format added there is tested without a new row: refused
  // without the mode if it is marked preview_only, accepted with it in either case.
  for (const FormatInfo& format : format_table) {
    const std::string name(format.name);
    SCOPED_TRACE(name);
    const ParseResult plain = parse({"--format", name});
    if (format.preview_only) {
      EXPECT_EQ(plain, ParseResult(OptionError{refusal(name, "format")}));
    } else {
      ASSERT_TRUE(std::holds_alternative<RunOptions>(plain));
      EXPECT_EQ(std::get<RunOptions>(plain).format, format.id);
    }
    // Formats that need no preview must work in that mode too, hence no condition here.
    const ParseResult previewed = parse(with_unstable({"--format", name}), {preview});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(previewed));
    EXPECT_EQ(std::get<RunOptions>(previewed).format, format.id);
  }
  // Written out by hand, so adding, renaming or reordering a format means changing this line as
  // well.
  EXPECT_EQ(format_hint, "pretty|terse|json|junit");
}

TEST(ParseRunOptions, HelpTextIsTheResult) {
  const ParseResult result = parse_run_options({"./app_tests", "--help"}, environment({}));
  // The parser returns the help as text and leaves printing to its caller. The program's name is
  // passed on as given, with its `./`.
  EXPECT_EQ(result, ParseResult(HelpShown{help_text("./app_tests")}));
  EXPECT_EQ(parse_run_options({"prog", "-h"}, environment({})),
            ParseResult(HelpShown{help_text("prog")}));
}

TEST(ParseRunOptions, LogfileWarningOnlyWhenEverythingElseIsValid) {
  const ParseResult ok = parse({"--logfile", "out.txt"});
  ASSERT_TRUE(std::holds_alternative<RunOptions>(ok));
  EXPECT_EQ(std::get<RunOptions>(ok).warnings,
            std::vector<std::string>{"warning: `--logfile` is deprecated"});
  // The warning is a field of RunOptions, so a result that is an error has no place for it;
  // parse() has also checked that it was not printed instead.
  EXPECT_TRUE(std::holds_alternative<OptionError>(parse({"--logfile", "out.txt", "--color", "x"})));
}

// A test may change directory; the files the runner writes must not move with it.
TEST(ParseRunOptions, FilePathsAreAbsoluteFromTheStartDirectory) {
  struct PathCase {
    std::string given;
    std::string expected;
  };
  // The dots in `sub/../out.txt` stay, as the path is only put behind the directory and not
  // simplified.
  for (const PathCase& c : std::vector<PathCase>{
           {"out.txt", "/start/out.txt"},
           {"sub/../out.txt", "/start/sub/../out.txt"},
           {"/abs/out.txt", "/abs/out.txt"},
           {"", ""},  // fails to open as it is, not as the directory
       }) {
    SCOPED_TRACE(c.given);
    // Passes the same path through the option and three engine variables, so one row shows that
    // all four files are treated alike.
    const ParseResult parsed =
        parse({"--logfile", c.given}, {{"TEST_TOTAL_SHARDS", "1"}, {"TEST_SHARD_INDEX", "0"},
                                       {"TEST_SHARD_STATUS_FILE", c.given},
                                       {"XML_OUTPUT_FILE", c.given},
                                       {"TEST_PREMATURE_EXIT_FILE", c.given}});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(parsed));
    const RunOptions& o = std::get<RunOptions>(parsed);
    // Here the empty path differs from the engine's: the option was given, so the field holds an
    // empty string and not nothing.
    EXPECT_EQ(o.logfile, c.expected);
    // An empty engine variable is unset.
    const std::optional<std::string> engine =
        c.expected.empty() ? std::nullopt : std::optional<std::string>(c.expected);
    EXPECT_EQ(o.engine.shard_status_file, engine);
    EXPECT_EQ(o.engine.xml_output_file, engine);
    EXPECT_EQ(o.engine.premature_exit_file, engine);
  }
  // With the start directory unknown, paths stay as given.
  const ParseResult unknown = parse_run_options(
      {"prog", "--logfile", "out.txt"},
      Environment::read([](std::string_view) { return std::nullopt; }, ""));
  ASSERT_TRUE(std::holds_alternative<RunOptions>(unknown));
  EXPECT_EQ(std::get<RunOptions>(unknown).logfile, "out.txt");
}

// Not even the program's name is there, so the parser must not reach for a first argument without
// looking at the size.
TEST(ParseRunOptions, EmptyArgumentListGivesDefaults) {
  const ParseResult result = parse_run_options({}, environment({}));
  ASSERT_TRUE(std::holds_alternative<RunOptions>(result));
  EXPECT_TRUE(std::get<RunOptions>(result) == RunOptions{});
}

TEST(ParseRunOptions, MalformedEnvironmentIsFatal) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  struct Fatal {
    std::vector<std::string> args;
    Settings env;
    std::string message;
  };
  // These values raise a failure instead of returning an OptionError. An empty seed variable is
  // set and thus malformed, unlike one that is not valid text, which reads as unset. `5` lacks the
  // second number of the pair; `2,1` has both, but its warning time of 2 lies above the critical
  // time of 1.
  const std::vector<Fatal> cases = {
      {unstable, {preview, {"TESTRUN_SHUFFLE_SEED", "junk"}},
       "TESTRUN_SHUFFLE_SEED is `junk`, should be a number."},
      {unstable, {preview, {"TESTRUN_SHUFFLE_SEED", ""}},
       "TESTRUN_SHUFFLE_SEED is ``, should be a number."},
      {unstable, {preview, {"TESTRUN_SHUFFLE_SEED", "18446744073709551616"}},
       "TESTRUN_SHUFFLE_SEED is `18446744073709551616`, should be a number."},
      {with_unstable({"--report-time"}), {preview, {"TESTRUN_TIME_DOCTEST", "5"}},
       "Duration variable TESTRUN_TIME_DOCTEST expected to have 2 numbers separated by comma, "
       "but got 5"},
      // The thresholds are read before the seed.
      {with_unstable({"--ensure-time"}),
       {preview, {"TESTRUN_TIME_UNIT", "2,1"}, {"TESTRUN_SHUFFLE_SEED", "junk"}},
       "Test execution warn time should be less or equal to the critical time"},
  };
  for (const Fatal& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::vector<std::string> all = {"prog"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    // Calls the parser directly, because a failure thrown through parse() would skip the end of
    // its two captures and leave the output of this process captured.
    EXPECT_EQ(failure_of([&] { parse_run_options(all, environment(c.env)); }), c.message);
  }
}

}  // namespace
}  // namespace testrun
