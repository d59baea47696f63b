/*
 * Ties each setting to the options and variables it comes from and to the function that reads
 * them, as rows that the parser runs from top to bottom. A reader asks its Given for options by
 * name and for variables by their position in the row, writes into the shared settings object, and
 * returns a refusal text or nothing. A fault on the command line is returned at once, while a bad
 * thread-count variable or a bad variable for how tests run is stored in the options and raised
 * later. Given holds checks against reading what the row does not name, so a row and its reader
 * have to change together.
 */
#include "runner/options/setting_table.hpp"

#include <limits>
#include <variant>

#include "runner/notice/failure.hpp"
#include "runner/options/run_options.hpp"
#include "runner/options/time_thresholds.hpp"
#include "runner/registry/registry.hpp"
#include "runner/text/number.hpp"

namespace testrun {
namespace {

using Refusal = std::optional<std::string>;

// "<NAME> is `<value>`, should be <what>.", the message of every malformed variable here.
std::string malformed(const EnvSetting& variable, std::string_view should_be) {
  // The variable must have a value, since it is dereferenced here; the callers test that first.
  return std::string(variable.name) + " is `" + *variable.value + "`, should be " +
         std::string(should_be) + ".";
}

// Set to valid text other than "0".
bool env_switch(const EnvSetting& variable) { return variable.value && *variable.value != "0"; }

// Only judges and sets nothing, so a reader can call it for several options before it writes its
// result.
Refusal experimental_flag(const Given& given, Opt which) {
  if (given.given(which) && !given.experimental()) {
    return experimental_refusal(option(which).long_name, "flag");
  }
  return std::nullopt;
}

// The option and the member are template arguments, so each instance is an ordinary reader that a
// table row can name, with no function written out per flag.
template <Opt which, bool RunOptions::*field>
Refusal flag(const Given& given, RunOptions& options) {
  options.*field = given.given(which);
  return std::nullopt;
}

template <Opt which, bool RunOptions::*field>
Refusal experimental_only_flag(const Given& given, RunOptions& options) {
  // The refusal comes before the member is written.
  if (Refusal refused = experimental_flag(given, which)) return refused;
  return flag<which, field>(given, options);
}

Refusal read_time_thresholds(const Given& given, RunOptions& options) {
  // Both flags are judged before any variable is read; with both given and no -Z, the message
  // names report-time.
  for (const Opt which : {Opt::report_time, Opt::ensure_time}) {
    if (Refusal refused = experimental_flag(given, which)) return refused;
  }
  // The threshold variables are read only when one of the flags asks for times, so a malformed one
  // goes unnoticed in other runs. Positions 0, 1 and 2 are the unit, integration and doctest
  // variables, as the row lists them.
  if (given.given(Opt::report_time) || given.given(Opt::ensure_time)) {
    options.time_settings = read_time_settings(given.given(Opt::ensure_time), given.variable(0),
                                               given.variable(1), given.variable(2));
  }
  return std::nullopt;
}

Refusal read_shuffle(const Given& given, RunOptions& options) {
  if (given.given(Opt::shuffle)) {
    if (!given.experimental()) return experimental_refusal(option(Opt::shuffle).long_name, "flag");
    options.shuffle = true;
  } else {
    // The variable is treated more mildly than the flag: without -Z it is ignored, where
    // `--shuffle` would be refused. A job can therefore keep TESTRUN_SHUFFLE set for runs that do
    // not pass -Z.
    options.shuffle = given.experimental() && env_switch(given.variable());
  }
  return std::nullopt;
}

// Sets only the seed; options.shuffle stays as the row above left it. The option wins over the
// variable, which is not even read when the option is given.
Refusal read_shuffle_seed(const Given& given, RunOptions& options) {
  // The whole 64-bit range is allowed, 0 included.
  constexpr std::uint64_t seed_max = std::numeric_limits<std::uint64_t>::max();
  if (given.given(Opt::shuffle_seed)) {
    if (!given.experimental()) {
      return experimental_refusal(option(Opt::shuffle_seed).long_name, "option");
    }
    const auto seed = parse_number(given.value(Opt::shuffle_seed), seed_max);
    if (const auto* error = std::get_if<NumberError>(&seed)) {
      return "argument for --shuffle-seed must be a number (error: " + error->text + ")";
    }
    options.shuffle_seed = std::get<std::uint64_t>(seed);
  } else if (given.experimental()) {
    const EnvSetting variable = given.variable();
    if (variable.value) {
      const auto seed = parse_number(*variable.value, seed_max);
      // A bad variable is raised on the spot, unlike a bad argument, which goes back as a refusal.
      // This happens only with -Z, because otherwise the variable is not read.
      if (std::holds_alternative<NumberError>(seed)) raise_failure(malformed(variable, "a number"));
      options.shuffle_seed = std::get<std::uint64_t>(seed);
    }
  }
  return std::nullopt;
}

Refusal read_ignored_mode(const Given& given, RunOptions& options) {
  if (given.given(Opt::include_ignored) && given.given(Opt::ignored)) {
    return "the options --include-ignored and --ignored are mutually exclusive";
  }
  // Both together were refused above, so at most one of these tests is true and their order does
  // not matter.
  options.ignored_mode = given.given(Opt::include_ignored) ? IgnoredMode::also
                         : given.given(Opt::ignored)       ? IgnoredMode::only
                                                           : IgnoredMode::no;
  return std::nullopt;
}

Refusal read_no_capture(const Given& given, RunOptions& options) {
  // The three sources are joined by "or", so the variable can switch capturing off but never back
  // on: TESTRUN_NOCAPTURE=0 does not undo `--no-capture`. The two spellings are separate table
  // entries, so giving each once is no repetition.
  options.no_capture = given.given(Opt::no_capture) || given.given(Opt::nocapture) ||
                       env_switch(given.variable());
  return std::nullopt;
}

// The variable is judged here but its fault waits for thread_count: a listing never asks.
Refusal read_test_threads(const Given& given, RunOptions& options) {
  if (given.given(Opt::test_threads)) {
    const auto threads =
        parse_number(given.value(Opt::test_threads), std::numeric_limits<std::size_t>::max());
    if (const auto* error = std::get_if<NumberError>(&threads)) {
      return "argument for --test-threads must be a number > 0 (error: " + error->text + ")";
    }
    // Zero is a number to parse_number, so it needs its own test and message.
    if (std::get<std::uint64_t>(threads) == 0) return "argument for --test-threads must not be 0";
    // The cast loses nothing, because the parse was bounded by the largest size_t.
    options.test_threads = static_cast<std::size_t>(std::get<std::uint64_t>(threads));
  }
  // Read even when the option was given. That does no harm, since valid_thread_count looks at
  // test_threads first: `--test-threads=4` with TESTRUN_THREADS=x still gives 4.
  const EnvSetting variable = given.variable();
  if (variable.value) {
    const auto count = parse_number(*variable.value, std::numeric_limits<std::size_t>::max());
    const auto* number = std::get_if<std::uint64_t>(&count);
    // Zero and text that is no number share one message. A variable that is set fills exactly one
    // of the two members, which valid_thread_count and thread_count rely on.
    if (number != nullptr && *number != 0) {
      options.thread_count_variable = static_cast<std::size_t>(*number);
    } else {
      options.malformed_thread_count = malformed(variable, "a positive integer");
    }
  }
  return std::nullopt;
}

Refusal read_color(const Given& given, RunOptions& options) {
  if (!given.given(Opt::color)) return std::nullopt;
  // Compared letter for letter, so "Always" is refused.
  const std::string& value = given.value(Opt::color);
  if (value == "auto") {
    options.color = ColorMode::auto_color;
  } else if (value == "always") {
    options.color = ColorMode::always;
  } else if (value == "never") {
    options.color = ColorMode::never;
  } else {
    return "argument for --color must be auto, always, or never (was " + value + ")";
  }
  return std::nullopt;
}

std::string format_choices() {
  std::string text;
  for (std::size_t i = 0; i < std::size(format_table); ++i) {
    // The last name gets " or " in front and the ones between get ", ": three names a, b and c
    // give "a, b or c", two give "a or b". The text follows format_table, so a new format shows up
    // in the message by itself.
    if (i != 0) text += i + 1 == std::size(format_table) ? " or " : ", ";
    text += format_table[i].name;
  }
  return text;
}

Refusal read_format(const Given& given, RunOptions& options) {
  if (!given.given(Opt::format)) {
    // `--quiet` counts only when `--format` is absent; with both given, the format decides and
    // quiet is not looked at.
    options.format = given.given(Opt::quiet) ? ReportFormat::terse : ReportFormat::pretty;
    return std::nullopt;
  }
  const std::string& value = given.value(Opt::format);
  const FormatInfo* format = find_format(value);
  if (format == nullptr) {
    return "argument for --format must be " + format_choices() + " (was " + value + ")";
  }
  // An unknown name was reported above, so this message is only for formats that exist but need
  // -Z. It quotes the value given, not the option's name.
  if (format->preview_only && !given.experimental()) return experimental_refusal(value, "format");
  options.format = format->id;
  return std::nullopt;
}

Refusal read_skip(const Given& given, RunOptions& options) {
  // skip is the one option that may be repeated, so all its values are taken, not a single one.
  options.skip = given.values(Opt::skip);
  return std::nullopt;
}

Refusal read_run_tests(const Given& given, RunOptions& options) {
  // Tests are left out only for `--bench` alone. With `--bench --test` this is true and the
  // run_benchmarks row is true as well, so both kinds run; with neither flag only tests do.
  options.run_tests = !given.given(Opt::bench) || given.given(Opt::test);
  return std::nullopt;
}

Refusal read_shard(const Given& given, RunOptions& options) {
  // Position 0 is the total and 1 the index, in the order of the row. A malformed pair is refused
  // like a bad option and so ends the parse, even for a listing; it does not wait as the faults
  // given to keep_fault do.
  auto shard = parse_shard(given.variable(0), given.variable(1));
  if (auto* malformed_shard = std::get_if<MalformedEngineVariable>(&shard)) {
    return std::move(malformed_shard->text);
  }
  options.engine.shard = std::get<std::optional<ShardSpec>>(shard);
  return std::nullopt;
}

// One reader for the three paths that live in EngineProtocol; the member to fill is the template
// argument.
template <std::optional<std::string> EngineProtocol::*field>
Refusal read_engine_path(const Given& given, RunOptions& options) {
  options.engine.*field = engine_path(given.variable(), given.environment());
  return std::nullopt;
}

Refusal read_durations_file(const Given& given, RunOptions& options) {
  // The same path rule as read_engine_path, which cannot serve here because durations_file is a
  // member of RunOptions itself.
  options.durations_file = engine_path(given.variable(), given.environment());
  return std::nullopt;
}

Refusal read_engine_filter(const Given& given, RunOptions& options) {
  options.engine.test_filter = engine_text(given.variable());
  // The filter is kept in the engine's settings and also added behind the filters from the command
  // line, which the scanner has already stored by the time the rows run.
  if (options.engine.test_filter) options.filters.push_back(*options.engine.test_filter);
  return std::nullopt;
}

Refusal read_logfile(const Given& given, RunOptions& options) {
  if (given.given(Opt::logfile)) {
    // Goes through the environment to become absolute, so the stored path does not depend on the
    // directory the process is in later.
    options.logfile = given.environment().absolute(given.value(Opt::logfile));
    options.warnings.emplace_back("warning: `--logfile` is deprecated");
  }
  return std::nullopt;
}

// The four settings of how tests run keep their first fault for the run to raise.
void keep_fault(RunOptions& options, std::string message) {
  // A later fault is dropped, so the row order decides which one is shown: with TESTRUN_TIMEOUT=x
  // and TESTRUN_REPEAT=0 the run raises the message about the timeout.
  if (!options.malformed_run_setting) options.malformed_run_setting = std::move(message);
}

Refusal read_executor(const Given& given, RunOptions& options) {
  // Reuse is set first so that isolation can override it: with TESTRUN_REUSE_THREADS=1, an unset
  // TESTRUN_ISOLATE or "thread" leaves the reused workers, while "process" replaces them.
  if (given.variable(1).value == "1") options.executor = ExecutorKind::reused;
  const EnvSetting isolate = given.variable(0);
  if (!isolate.value || *isolate.value == "thread") return std::nullopt;
  if (*isolate.value == "process") {
    options.executor = ExecutorKind::process;
  } else {
    keep_fault(options, malformed(isolate, "`thread` or `process`"));
  }
  return std::nullopt;
}

// Seconds, whole or with up to three decimals, more than 0.
std::optional<TimeLimit> parse_time_limit(const std::string& text) {
  // Without a point, `whole` is the entire text and `fraction` is empty. "1.5" splits into "1" and
  // "5" and ends as 1500 milliseconds.
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // The bound is on the whole seconds; the decimals come on top of it.
  const auto secs = parse_number(whole, longest_time_limit_secs);
  const auto* number = std::get_if<std::uint64_t>(&secs);
  // A point must be followed by one to three digits, so "2." and "1.2345" are malformed. The digit
  // test also matters for std::stoull below, which would accept a sign or leading spaces and throw
  // on other text.
  const bool fraction_digits =
      fraction.size() <= 3 && fraction.find_first_not_of("0123456789") == std::string::npos &&
      (point == std::string::npos || !fraction.empty());
  if (number == nullptr || !fraction_digits) return std::nullopt;
  // Zeros are added at the end, since these are decimals: "5" becomes "500", "05" becomes "050",
  // which is 50 milliseconds, and an empty fraction becomes "000".
  fraction.resize(3, '0');
  const std::uint64_t millis = *number * 1000 + std::stoull(fraction);
  // Tested on the sum, so "0" and "0.000" are refused but "0.001" is a limit of one millisecond.
  if (millis == 0) return std::nullopt;
  return time_limit_of(millis);
}

Refusal read_time_limit(const Given& given, RunOptions& options) {
  const EnvSetting variable = given.variable();
  if (!variable.value) return std::nullopt;
  options.time_limit = parse_time_limit(*variable.value);
  // An empty time_limit would mean that no limit was asked for, so the fault has to be kept as
  // well to tell the two apart.
  if (!options.time_limit) keep_fault(options, malformed(variable, "a positive number of seconds"));
  return std::nullopt;
}

Refusal read_repeat(const Given& given, RunOptions& options) {
  const EnvSetting variable = given.variable();
  if (!variable.value) return std::nullopt;
  // Bounded by 32 bits although the member is a size_t, so the largest count is 4294967295 on
  // every platform and the cast below cannot cut it.
  const auto parsed = parse_number(*variable.value, std::numeric_limits<std::uint32_t>::max());
  const auto* times = std::get_if<std::uint64_t>(&parsed);
  if (times == nullptr || *times == 0) {
    keep_fault(options, malformed(variable, "a positive integer"));
  } else {
    options.repeat = static_cast<std::size_t>(*times);
  }
  return std::nullopt;
}

Refusal read_brief(const Given& given, RunOptions& options) {
  // Stricter than env_switch: only "1" turns it on, while "yes" or an empty value leaves it off.
  options.brief = given.variable().value == "1";
  return std::nullopt;
}

Refusal read_retries(const Given& given, RunOptions& options) {
  const EnvSetting variable = given.variable();
  if (!variable.value) return std::nullopt;
  // Zero is valid here, unlike for repeat, and means no further attempt. The bound 1000 also
  // stands in the message below, so the two must change together.
  const auto parsed = parse_number(*variable.value, 1000);
  const auto* times = std::get_if<std::uint64_t>(&parsed);
  if (times == nullptr) {
    keep_fault(options, malformed(variable, "an integer from 0 to 1000"));
  } else {
    options.retries = static_cast<std::uint32_t>(*times);
  }
  return std::nullopt;
}

// A path, absolute against the start directory; empty is unset.
Refusal read_trace_file(const Given& given, RunOptions& options) {
  // An own reader for the same reason as read_durations_file: the member is not part of
  // EngineProtocol.
  options.trace_file = engine_path(given.variable(), given.environment());
  return std::nullopt;
}

// Read here for the program that runs existing executables; the runner's own tests ignore it.
Refusal read_batch(const Given& given, RunOptions& options) {
  const EnvSetting variable = given.variable();
  if (!variable.value) return std::nullopt;
  const auto parsed = parse_number(*variable.value, std::numeric_limits<std::uint32_t>::max());
  const auto* most = std::get_if<std::uint64_t>(&parsed);
  // A batch of 0 would hold no test, so it is malformed; after a fault the member keeps its
  // default of 1.
  if (most == nullptr || *most == 0) {
    keep_fault(options, malformed(variable, "a positive integer"));
  } else {
    options.batch = static_cast<std::size_t>(*most);
  }
  return std::nullopt;
}

// Unset or "0" is off, "full" is full, anything else (the empty value too) is short.
Refusal read_backtrace(const Given& given, ProcessSettings& settings) {
  const std::optional<std::string> value = given.variable().value;
  // The test for an unset variable comes first, which makes the dereferences after it valid. "1"
  // and "" both end at short_frames.
  settings.backtrace = !value || *value == "0" ? BacktraceMode::off
                       : *value == "full"      ? BacktraceMode::full
                                               : BacktraceMode::short_frames;
  return std::nullopt;
}

// "1" is on, anything else off.
Refusal read_break_on_failure(const Given& given, ProcessSettings& settings) {
  settings.break_on_failure = given.variable().value == "1";
  return std::nullopt;
}

// A plain decimal byte count, "+" allowed in front; anything else keeps the default.
Refusal read_worker_stack_size(const Given& given, ProcessSettings& settings) {
  const std::optional<std::string> value = given.variable().value;
  if (!value) return std::nullopt;
  const auto parsed = parse_number(*value, std::numeric_limits<std::size_t>::max());
  // A value that does not parse is passed over without a message, and the default of 2 MiB stays.
  // Zero does parse and is stored as it is.
  if (const auto* size = std::get_if<std::uint64_t>(&parsed)) {
    settings.worker_stack_size = static_cast<std::size_t>(*size);
  }
  return std::nullopt;
}

using RunRow = SettingRow<RunOptions>;
using ProcessRow = SettingRow<ProcessSettings>;

// In the order of the checks: a row sees the command line only after every row above it
// accepted it. Help and -Z come before all of them.
constexpr RunRow run_rows[] = {
    {"force_run_in_process", {Opt::force_run_in_process}, {},
     experimental_only_flag<Opt::force_run_in_process, &RunOptions::force_run_in_process>},
    {"exclude_should_panic", {Opt::exclude_should_panic}, {},
     experimental_only_flag<Opt::exclude_should_panic, &RunOptions::exclude_should_panic>},
    {"fail_fast", {Opt::fail_fast}, {}, experimental_only_flag<Opt::fail_fast, &RunOptions::fail_fast>},
    {"time_settings", {Opt::report_time, Opt::ensure_time},
     {"TESTRUN_TIME_UNIT", "TESTRUN_TIME_INTEGRATION", "TESTRUN_TIME_DOCTEST"}, read_time_thresholds},
    {"shuffle", {Opt::shuffle}, {"TESTRUN_SHUFFLE"}, read_shuffle},
    {"shuffle_seed", {Opt::shuffle_seed}, {"TESTRUN_SHUFFLE_SEED"}, read_shuffle_seed},
    {"ignored_mode", {Opt::include_ignored, Opt::ignored}, {}, read_ignored_mode},
    {"no_capture", {Opt::no_capture, Opt::nocapture}, {"TESTRUN_NOCAPTURE"}, read_no_capture},
    {"test_threads", {Opt::test_threads}, {"TESTRUN_THREADS"}, read_test_threads},
    {"color", {Opt::color}, {}, read_color},
    {"format", {Opt::format, Opt::quiet}, {}, read_format},
    {"list", {Opt::list}, {}, flag<Opt::list, &RunOptions::list>},
    {"exact", {Opt::exact}, {}, flag<Opt::exact, &RunOptions::exact>},
    {"skip", {Opt::skip}, {}, read_skip},
    {"run_benchmarks", {Opt::bench}, {}, flag<Opt::bench, &RunOptions::run_benchmarks>},
    {"run_tests", {Opt::bench, Opt::test}, {}, read_run_tests},
    {"show_output", {Opt::show_output}, {}, flag<Opt::show_output, &RunOptions::show_output>},
    {"engine.shard", {}, {"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"}, read_shard},
    {"engine.shard_status_file", {}, {"TEST_SHARD_STATUS_FILE"},
     read_engine_path<&EngineProtocol::shard_status_file>},
    {"engine.xml_output_file", {}, {"XML_OUTPUT_FILE"},
     read_engine_path<&EngineProtocol::xml_output_file>},
    {"engine.test_filter", {}, {"TESTBRIDGE_TEST_ONLY"}, read_engine_filter},
    {"engine.premature_exit_file", {}, {"TEST_PREMATURE_EXIT_FILE"},
     read_engine_path<&EngineProtocol::premature_exit_file>},
    {"durations_file", {}, {"TESTRUN_DURATIONS"}, read_durations_file},
    // Its warning is written only when every check above passed.
    {"logfile", {Opt::logfile}, {}, read_logfile},
    {"executor", {}, {"TESTRUN_ISOLATE", "TESTRUN_REUSE_THREADS"}, read_executor},
    {"time_limit", {}, {"TESTRUN_TIMEOUT"}, read_time_limit},
    {"repeat", {}, {"TESTRUN_REPEAT"}, read_repeat},
    {"retries", {}, {"TESTRUN_RETRIES"}, read_retries},
    {"brief", {}, {"TESTRUN_BRIEF"}, read_brief},
    {"trace_file", {}, {"TESTRUN_TRACE"}, read_trace_file},
    {"batch", {}, {"TESTRUN_BATCH"}, read_batch},
};

// These rows name no options, because they run before there is a command line.
// read_process_settings drops what they return, so a reader added here cannot report a fault by
// returning a refusal.
constexpr ProcessRow process_rows[] = {
    {"backtrace", {}, {"TESTRUN_BACKTRACE"}, read_backtrace},
    {"break_on_failure", {}, {"TESTRUN_BREAK_ON_FAILURE"}, read_break_on_failure},
    {"worker_stack_size", {}, {"TESTRUN_MIN_STACK"}, read_worker_stack_size},
};

}  // namespace

std::string experimental_refusal(std::string_view name, std::string_view word) {
  // `word` says what kind of thing is refused, and the callers pass "flag", "option" or "format";
  // for the shuffle flag the text begins: The "shuffle" flag is only accepted on the.
  return "The \"" + std::string(name) + "\" " + std::string(word) + " is only accepted on the " +
         std::string(preview_phrase) + " with -Z unstable-options";
}

// The position counts within the row's own list, so reordering the names in a row changes which
// variable its reader gets. A position past the end is a mistake in the table or the reader, not
// in the user's input, hence a failure and not a refusal.
EnvSetting Given::variable(std::size_t position) const {
  if (position >= variables_.size) raise_failure("a setting row read a variable it does not name");
  return environment_.variable(variables_.items[position]);
}

// Gives the option back unchanged, so the check can stand inside the expression that looks the
// option up.
Opt Given::own(Opt which) const {
  if (!options_.contains(which)) raise_failure("a setting row read an option it does not name");
  return which;
}

// The span refers to a constant table with static lifetime, so callers may keep it.
std::span<const SettingRow<RunOptions>> run_setting_rows() { return run_rows; }

std::span<const SettingRow<ProcessSettings>> process_setting_rows() { return process_rows; }

std::vector<std::string_view> setting_variables() {
  // The preview variable comes first by hand, since parse_run_options reads it itself and no row
  // names it. The rows' variables follow in table order without a check for duplicates, so a name
  // used by two rows would be listed twice.
  std::vector<std::string_view> names{preview_variable};
  for (const RunRow& row : run_rows) names.insert(names.end(), row.variables.begin(), row.variables.end());
  for (const ProcessRow& row : process_rows) {
    names.insert(names.end(), row.variables.begin(), row.variables.end());
  }
  return names;
}

}  // namespace testrun
