/*
 * Turns the process arguments and the environment into options, an error text or the help text.
 * The scanner first sorts the arguments into option occurrences and filters; repetition, help and
 * -Z are then checked in that order, and last the setting rows run one after another on the same
 * RunOptions. The first fault ends the parse, so the order of these steps decides which message a
 * command line with several faults gets. The process settings come from rows of the same kind, run
 * without a command line.
 */
#include "runner/notice/failure.hpp"
#include "runner/options/cpu_limit.hpp"
#include "runner/options/help.hpp"
#include "runner/options/option_table.hpp"
#include "runner/options/run_options.hpp"
#include "runner/options/setting_table.hpp"
#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

// Counts characters, not bytes: a letter that takes two bytes in UTF-8 is still a single
// character.
bool is_single_char(std::string_view s) { return !s.empty() && utf8_char_length(s, 0) == s.size(); }

std::string unrecognized(std::string_view name) {
  return "Unrecognized option: '" + std::string(name) + "'";
}

// Splits the arguments into option occurrences and filters; gives the first fault's text.
class Scanner {
 public:
  Scanner(const std::vector<std::string>& arguments, Occurrences& seen,
          std::vector<std::string>& filters)
      : args_(arguments), seen_(seen), filters_(filters) {}

  std::optional<std::string> run() {
    bool options_ended = false;
    // next_ moves past an argument before it is handled, and take_next_value moves it once more,
    // so an option's value is never scanned as an argument of its own.
    for (next_ = 1; next_ < args_.size();) {
      const std::string& arg = args_[next_++];
      // A lone "-" is a filter too; the size test also keeps arg[1] below in range.
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        filters_.push_back(arg);
      } else if (arg == "--") {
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
    // Only the first '=' splits: `--skip=a=b` has the value "a=b", and `--skip=` has an empty
    // value, which still counts as attached.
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

  std::optional<std::string> short_group(std::string_view letters) {
    // Flags may share a dash, and the first option with a value takes the rest:
    // `-qZunstable-options` records quiet, then Z with "unstable-options".
    for (std::size_t at = 0; at < letters.size();) {
      const std::size_t len = utf8_char_length(letters, at);
      const std::string_view letter = letters.substr(at, len);
      at += len;
      // No letter in the table is longer than one byte, so a longer character is refused whole and
      // the message quotes all of it.
      std::optional<Opt> which = len == 1 ? find_short_option(letter[0]) : std::nullopt;
      if (!which) return unrecognized(letter);
      if (!option(*which).takes_value()) {
        seen_.record(*which);
      } else if (at < letters.size()) {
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

}  // namespace

ParseResult parse_run_options(const std::vector<std::string>& arguments) {
  return parse_run_options(arguments, Environment::read());
}

ParseResult parse_run_options(const std::vector<std::string>& arguments, const Environment& env) {
  Occurrences seen;
  RunOptions options;
  if (auto fault = Scanner(arguments, seen, options.filters).run()) return OptionError{*fault};
  // Goes by table order, not by the order typed, and comes before help: `-h -h` is an error.
  for (const OptionSpec& spec : option_table) {
    if (spec.id != Opt::skip && seen.count(spec.id) > 1) {
      return OptionError{"Option '" + spec.display_name() + "' given more than once"};
    }
  }

  if (seen.given(Opt::help)) {
    return HelpShown{
        help_text(arguments.empty() ? std::string_view("...") : std::string_view(arguments[0]))};
  }

  bool experimental = false;
  if (seen.given(Opt::unstable)) {
    // It is enough that the variable is set; its text is not looked at.
    if (!experimental_build && !env.variable(preview_variable).value) {
      return OptionError{"the option `Z` is only accepted on the " + std::string(preview_phrase)};
    }
    if (seen.value(Opt::unstable) != "unstable-options") {
      return OptionError{"Unrecognized option to `Z`"};
    }
    experimental = true;
  }

  for (const SettingRow<RunOptions>& row : run_setting_rows()) {
    if (std::optional<std::string> refused = row.apply(seen, env, experimental, options)) {
      return OptionError{std::move(*refused)};
    }
  }
  return options;
}

void check_run_settings(const RunOptions& options) {
  if (options.malformed_run_setting) raise_failure(*options.malformed_run_setting);
}

ProcessSettings read_process_settings(const Environment& environment) {
  const Occurrences none;
  ProcessSettings settings;
  for (const SettingRow<ProcessSettings>& row : process_setting_rows()) {
    // The refusal can be dropped because the process rows report none.
    static_cast<void>(row.apply(none, environment, false, settings));
  }
  return settings;
}

std::optional<std::size_t> valid_thread_count(const RunOptions& options) {
  if (options.test_threads) return *options.test_threads;
  // An explicit --test-threads has already won here, so a malformed variable does not matter
  // beside it.
  if (options.malformed_thread_count) return std::nullopt;
  if (options.thread_count_variable) return *options.thread_count_variable;
  return usable_processors();
}

std::size_t thread_count(const RunOptions& options) {
  if (const std::optional<std::size_t> count = valid_thread_count(options)) return *count;
  // valid_thread_count gives nothing only when this message is set, so the dereference holds.
  raise_failure(*options.malformed_thread_count);
}

}  // namespace testrun
