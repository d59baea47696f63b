/*
 * Turns the process arguments and the environment settings into a RunOptions, or into an error or
 * the help text instead. Scanner first sorts the arguments into filters and option occurrences
 * without judging the values. parse_run_options then checks the collected Occurrences and returns
 * at the first fault, so the order of its checks decides which message the user sees. The
 * thread-count functions work later on the finished options, since the variable's text is only
 * carried along by the parse.
 */
#include <array>
#include <limits>
#include <thread>

#include "runner/notice/failure.hpp"
#include "runner/options/help.hpp"
#include "runner/options/option_table.hpp"
#include "runner/options/run_options.hpp"
#include "runner/text/number.hpp"
#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

constexpr std::string_view preview_phrase = "preview compiler";

// What the scan saw of each table entry, in command-line order.
class Occurrences {
 public:
  // A flag is stored as an empty string, so that count and given work alike for flags and options
  // with a value.
  void record(Opt which, std::string value = {}) { values_[index(which)].push_back(std::move(value)); }
  std::size_t count(Opt which) const { return values_[index(which)].size(); }
  bool given(Opt which) const { return count(which) != 0; }
  const std::vector<std::string>& values(Opt which) const { return values_[index(which)]; }
  // The value of an entry that occurred once.
  const std::string& value(Opt which) const { return values_[index(which)].front(); }

 private:
  static std::size_t index(Opt which) { return static_cast<std::size_t>(which); }
  // Indexed by the value of Opt, not by the row's place in option_table.
  std::array<std::vector<std::string>, option_count> values_;
};

bool is_single_char(std::string_view s) { return !s.empty() && utf8_char_length(s, 0) == s.size(); }

std::string unrecognized(std::string_view name) {
  return "Unrecognized option: '" + std::string(name) + "'";
}

// Splits the arguments into option occurrences and filters; gives the first fault's text.
class Scanner {
 public:
  // Keeps references to all three, so they must outlive the scanner. On a fault, what was recorded
  // so far stays in `seen` and `filters`.
  Scanner(const std::vector<std::string>& arguments, Occurrences& seen,
          std::vector<std::string>& filters)
      : args_(arguments), seen_(seen), filters_(filters) {}

  std::optional<std::string> run() {
    bool options_ended = false;
    // Starts at 1 to pass over the program path. The loop head has no increment because
    // take_next_value also moves next_ when it consumes a value.
    for (next_ = 1; next_ < args_.size();) {
      const std::string& arg = args_[next_++];
      // An empty argument and a lone "-" count as filters; the length test also keeps the later
      // look at arg[1] in range.
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        filters_.push_back(arg);
      } else if (arg == "--") {
        // The first "--" is dropped; a later one is a filter, because options_ended is tested
        // first.
        options_ended = true;
      } else if (arg[1] == '-') {
        if (auto fault = long_option(std::string_view(arg).substr(2))) return fault;
      } else {
        if (auto fault = short_group(std::string_view(arg).substr(1))) return fault;
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> long_option(std::string_view body) {
    // Only the first '=' separates, so `--skip=a=b` gives the name "skip" and the value "a=b". In
    // `--skip=` the value is present but empty, which differs from having none.
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> attached;
    if (eq != std::string_view::npos) attached = body.substr(eq + 1);

    // A one-character name is looked up as a letter, so `--h` means the same as `-h`.
    std::optional<Opt> which =
        is_single_char(name) ? find_short_option(name[0]) : find_long_option(name);
    if (!which) return unrecognized(name);
    if (!option(*which).takes_value()) {
      if (attached) return "Option '" + std::string(name) + "' does not take an argument";
      seen_.record(*which);
      return std::nullopt;
    }
    if (attached) {
      seen_.record(*which, std::string(*attached));
      return std::nullopt;
    }
    return take_next_value(*which, name);
  }

  // Flags can be chained and an option with a value ends the group: `-qZunstable-options` records
  // quiet, then Z with "unstable-options".
  std::optional<std::string> short_group(std::string_view letters) {
    for (std::size_t at = 0; at < letters.size();) {
      // Steps by whole characters, so the message for an unknown one quotes it complete and not
      // just its first byte.
      const std::size_t len = utf8_char_length(letters, at);
      const std::string_view letter = letters.substr(at, len);
      at += len;
      std::optional<Opt> which = len == 1 ? find_short_option(letter[0]) : std::nullopt;
      if (!which) return unrecognized(letter);
      if (!option(*which).takes_value()) {
        seen_.record(*which);
      } else if (at < letters.size()) {
        // The rest is taken as it is: unlike in the long form, a leading '=' would be part of the
        // value.
        seen_.record(*which, std::string(letters.substr(at)));
        return std::nullopt;
      } else {
        return take_next_value(*which, letter);
      }
    }
    return std::nullopt;
  }

  // The next argument is the value, whatever it looks like ("--" included).
  std::optional<std::string> take_next_value(Opt which, std::string_view name) {
    if (next_ >= args_.size()) return "Argument to option '" + std::string(name) + "' missing";
    seen_.record(which, args_[next_++]);
    return std::nullopt;
  }

  const std::vector<std::string>& args_;
  Occurrences& seen_;
  std::vector<std::string>& filters_;
  std::size_t next_ = 1;
};

std::string refusal(std::string_view name, std::string_view word) {
  return "The \"" + std::string(name) + "\" " + std::string(word) + " is only accepted on the " +
         std::string(preview_phrase) + " with -Z unstable-options";
}

// Set to valid text other than "0".
bool env_switch(const EnvSetting& variable) { return variable.value && *variable.value != "0"; }

std::string format_choices() {
  std::string text;
  for (std::size_t i = 0; i < std::size(format_table); ++i) {
    // The last separator differs: names a, b and c give "a, b or c".
    if (i != 0) text += i + 1 == std::size(format_table) ? " or " : ", ";
    text += format_table[i].name;
  }
  return text;
}

}  // namespace

ParseResult parse_run_options(const std::vector<std::string>& arguments) {
  return parse_run_options(arguments, Environment::read());
}

ParseResult parse_run_options(const std::vector<std::string>& arguments, const Environment& env) {
  Occurrences seen;
  RunOptions options;
  // Filters go straight into the result, while options wait in `seen` for the checks below.
  if (auto fault = Scanner(arguments, seen, options.filters).run()) return OptionError{*fault};
  for (const OptionSpec& spec : option_table) {
    // Only --skip may repeat. This check is also what lets value() stand for the whole entry later
    // on. With several repeated options, the first in table order is named, not the first on the
    // command line.
    if (spec.id != Opt::skip && seen.count(spec.id) > 1) {
      return OptionError{"Option '" + spec.display_name() + "' given more than once"};
    }
  }

  // Comes before the values are checked, so `--help --color=bad` still shows the help; an unknown
  // or repeated option has already been refused by then.
  if (seen.given(Opt::help)) {
    return HelpShown{
        help_text(arguments.empty() ? std::string_view("...") : std::string_view(arguments[0]))};
  }

  bool experimental = false;
  if (seen.given(Opt::unstable)) {
    // The variable only has to be present; its text is not looked at here.
    if (!experimental_build && !env.preview.value) {
      return OptionError{"the option `Z` is only accepted on the " + std::string(preview_phrase)};
    }
    if (seen.value(Opt::unstable) != "unstable-options") {
      return OptionError{"Unrecognized option to `Z`"};
    }
    experimental = true;
  }

  // These share one refusal text; if several are given without -Z, the first in this list is
  // reported.
  for (Opt which : {Opt::force_run_in_process, Opt::exclude_should_panic, Opt::fail_fast,
                    Opt::report_time, Opt::ensure_time}) {
    if (seen.given(which) && !experimental) {
      return OptionError{refusal(option(which).long_name, "flag")};
    }
  }
  options.force_run_in_process = seen.given(Opt::force_run_in_process);
  options.exclude_should_panic = seen.given(Opt::exclude_should_panic);
  options.fail_fast = seen.given(Opt::fail_fast);
  // The threshold variables are passed on only when one of the two flags is given; otherwise
  // time_settings stays empty.
  if (seen.given(Opt::report_time) || seen.given(Opt::ensure_time)) {
    options.time_settings = read_time_settings(seen.given(Opt::ensure_time), env.time_unit,
                                               env.time_integration, env.time_doctest);
  }

  if (seen.given(Opt::shuffle)) {
    if (!experimental) return OptionError{refusal(option(Opt::shuffle).long_name, "flag")};
    options.shuffle = true;
  } else {
    // Without -Z unstable-options the variable is ignored silently, whereas the flag is refused
    // with an error.
    options.shuffle = experimental && env_switch(env.shuffle);
  }

  constexpr std::uint64_t seed_max = std::numeric_limits<std::uint64_t>::max();
  if (seen.given(Opt::shuffle_seed)) {
    if (!experimental) return OptionError{refusal(option(Opt::shuffle_seed).long_name, "option")};
    const auto seed = parse_number(seen.value(Opt::shuffle_seed), seed_max);
    if (const auto* error = std::get_if<NumberError>(&seed)) {
      return OptionError{"argument for --shuffle-seed must be a number (error: " + error->text +
                         ")"};
    }
    // Stores the seed only; options.shuffle keeps what was decided above.
    options.shuffle_seed = std::get<std::uint64_t>(seed);
  } else if (experimental) {
    // Consulted just when the flag is absent, so a malformed variable does no harm beside a valid
    // --shuffle-seed.
    if (const std::optional<std::string>& value = env.shuffle_seed.value) {
      const auto seed = parse_number(*value, seed_max);
      if (std::holds_alternative<NumberError>(seed)) {
        raise_failure(std::string(env.shuffle_seed.name) + " is `" + *value +
                      "`, should be a number.");
      }
      options.shuffle_seed = std::get<std::uint64_t>(seed);
    }
  }

  if (seen.given(Opt::include_ignored) && seen.given(Opt::ignored)) {
    return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  options.ignored_mode = seen.given(Opt::include_ignored) ? IgnoredMode::also
                         : seen.given(Opt::ignored)       ? IgnoredMode::only
                                                          : IgnoredMode::no;

  // Any one source is enough: a variable set to "0" does not undo a flag.
  options.no_capture = seen.given(Opt::no_capture) || seen.given(Opt::nocapture) ||
                       env_switch(env.no_capture);

  if (seen.given(Opt::test_threads)) {
    // The limit is the maximum of size_t, so the narrowing cast below cannot lose bits even where
    // size_t is smaller than 64 bits.
    const auto threads =
        parse_number(seen.value(Opt::test_threads), std::numeric_limits<std::size_t>::max());
    if (const auto* error = std::get_if<NumberError>(&threads)) {
      return OptionError{"argument for --test-threads must be a number > 0 (error: " +
                         error->text + ")"};
    }
    // Zero parses as a number and needs its own refusal, which keeps test_threads free of 0.
    if (std::get<std::uint64_t>(threads) == 0) {
      return OptionError{"argument for --test-threads must not be 0"};
    }
    options.test_threads = static_cast<std::size_t>(std::get<std::uint64_t>(threads));
  }

  if (seen.given(Opt::color)) {
    const std::string& value = seen.value(Opt::color);
    if (value == "auto") {
      options.color = ColorMode::auto_color;
    } else if (value == "always") {
      options.color = ColorMode::always;
    } else if (value == "never") {
      options.color = ColorMode::never;
    } else {
      return OptionError{"argument for --color must be auto, always, or never (was " + value +
                         ")"};
    }
  }

  if (seen.given(Opt::format)) {
    const std::string& value = seen.value(Opt::format);
    const FormatInfo* format = find_format(value);
    if (format == nullptr) {
      return OptionError{"argument for --format must be " + format_choices() + " (was " + value +
                         ")"};
    }
    // Tested after the lookup, so an unknown name gets the list of choices and a known preview
    // format gets the refusal.
    if (format->preview_only && !experimental) return OptionError{refusal(value, "format")};
    options.format = format->id;
  } else {
    // --quiet counts only without --format: `-q --format=pretty` gives pretty.
    options.format = seen.given(Opt::quiet) ? ReportFormat::terse : ReportFormat::pretty;
  }

  options.list = seen.given(Opt::list);
  options.exact = seen.given(Opt::exact);
  options.skip = seen.values(Opt::skip);
  options.run_benchmarks = seen.given(Opt::bench);
  // --bench alone turns the tests off, and `--bench --test` runs both; --test alone changes
  // nothing.
  options.run_tests = !seen.given(Opt::bench) || seen.given(Opt::test);
  options.show_output = seen.given(Opt::show_output);
  // Read after the option checks, so a fault in the command line is reported before a malformed
  // engine variable.
  auto engine = read_engine_protocol(env);
  if (auto* malformed = std::get_if<MalformedEngineVariable>(&engine)) {
    return OptionError{std::move(malformed->text)};
  }
  options.engine = std::move(std::get<EngineProtocol>(engine));
  if (options.engine.test_filter) options.filters.push_back(*options.engine.test_filter);
  options.thread_count_variable = env.threads;
  if (seen.given(Opt::logfile)) {
    options.logfile = env.absolute(seen.value(Opt::logfile));
    options.warnings.emplace_back("warning: `--logfile` is deprecated");
  }
  return options;
}

std::optional<std::size_t> valid_thread_count(const RunOptions& options) {
  if (options.test_threads) return *options.test_threads;
  if (const std::optional<std::string>& value = options.thread_count_variable.value) {
    const auto count = parse_number(*value, std::numeric_limits<std::size_t>::max());
    const auto* number = std::get_if<std::uint64_t>(&count);
    // A malformed value or 0 gives nothing instead of falling back to the processor count, so that
    // thread_count can report it.
    if (number == nullptr || *number == 0) return std::nullopt;
    return static_cast<std::size_t>(*number);
  }
  const unsigned processors = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; one thread is used then.
  return processors != 0 ? processors : 1;
}

// valid_thread_count comes back empty only because of the variable, so the message can name it.
std::size_t thread_count(const RunOptions& options) {
  if (const std::optional<std::size_t> count = valid_thread_count(options)) return *count;
  const EnvSetting& variable = options.thread_count_variable;
  raise_failure(std::string(variable.name) + " is `" + variable.value.value_or("") +
                "`, should be a positive integer.");
}

}  // namespace testrun
