/*
 * Translates GoogleTest-style flags into the options and environment variables of another test
 * runner. take_flags fills one GoogleTestFlags, first from the environment and then from the
 * command line, so a later value replaces an earlier one, and removes the recognised prefix
 * arguments from argv. runner_arguments then turns that struct and an argument vector into the
 * runner's own command line, using filter_selects to expand a filter into exact test names. Flags
 * with no equivalent are collected while parsing and reported only when runner_arguments is
 * called. listing is separate from that path and formats test names grouped by suite.
 */
#include "flags.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace testing::internal {
namespace {

constexpr std::string_view prefix = "--gtest_";

// Flags that change nothing here: times are always shown by the formats that show them, and a
// death check always forks.
constexpr std::string_view ignored[] = {"print_time", "death_test_style", "death_test_use_fork"};

// Flags whose one value is what the runner does anyway (it catches every exception a test
// throws, reports a failure where it happens and streams results nowhere); any other value is
// refused.
struct Fixed {
  std::string_view flag;
  bool on;  // the runner's behaviour, as the flag's truth value
};
constexpr Fixed fixed[] = {{"catch_exceptions", true}, {"throw_on_failure", false}};

// Matches the whole name, not a part of it. On a mismatch the last '*' absorbs one more character
// and matching resumes after it. For "*ab" against "aab", the second 'a' fails against 'b', so p
// returns to 1 and n to 1, and "ab" then matches. Earlier stars need no revisiting, because the
// latest one can absorb whatever they could have.
bool glob(std::string_view pattern, std::string_view name) {
  // Iterative, with one backtrack point for the last '*'.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so the pattern matches only if nothing but stars was left in it.
  return p == pattern.size();
}

// Tries each colon-separated pattern in turn. An empty piece, as in "A.*:", matches only an empty
// name, so stray colons select nothing extra.
bool any_pattern(std::string_view patterns, std::string_view name) {
  while (true) {
    const std::size_t colon = patterns.find(':');
    if (glob(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

// -Z among the runner's options, before any "--".
bool preview_given(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return false;
    // Comparing two characters accepts both the joined form "-Zname" and a separate "-Z" followed
    // by its value.
    if (argument.substr(0, 2) == "-Z") return true;
  }
  return false;
}

// A parameter's text in a listing: its line ends written as \\n, and cut short with "..."
// after 250 characters, as GoogleTest lists it.
void append_on_one_line(std::string& out, std::string_view label, std::string_view text) {
  constexpr std::size_t most = 250;
  out += label;
  std::size_t written = 0;
  for (const char c : text) {
    // Tested before each character, so text of exactly 250 gets no dots. A line end counts as two
    // and is never split, so one that starts at 249 brings the count to 251. The label is not
    // counted.
    if (written >= most) {
      out += "...";
      return;
    }
    if (c == '\n') {
      out += "\\n";
      written += 2;
    } else {
      out += c;
      ++written;
    }
  }
}

// An empty value is false, so "--gtest_shuffle=" turns shuffling off while a bare
// "--gtest_shuffle" turns it on. Callers tell the two apart with has_value before asking here.
bool truthy(std::string_view value) { return !value.empty() && value != "0" && value != "false" && value != "f"; }

void set(GoogleTestFlags& flags, std::string_view flag, std::string_view value, bool has_value,
         std::string_view given) {
  if (flag == "filter") {
    flags.filter = value;
  } else if (flag == "list_tests") {
    flags.list_tests = !has_value || truthy(value);
  } else if (flag == "also_run_disabled_tests") {
    flags.also_run_disabled = !has_value || truthy(value);
  } else if (flag == "break_on_failure") {
    flags.break_on_failure = !has_value || truthy(value);
  } else if (flag == "output") {
    flags.output = value;
  } else if (flag == "repeat") {
    flags.repeat = value;
  } else if (flag == "color") {
    flags.color = value;
  } else if (flag == "shuffle") {
    flags.shuffle = !has_value || truthy(value);
  } else if (flag == "random_seed") {
    flags.random_seed = value;
  } else if (flag == "fail_fast") {
    flags.fail_fast = !has_value || truthy(value);
  } else if (flag == "brief") {
    flags.brief = !has_value || truthy(value);
  } else if (flag == "help") {
    flags.help = true;
  } else if (flag == "recreate_environments_when_repeating") {
    flags.recreate_environments = !has_value || truthy(value);
  } else if (flag == "stream_result_to" && value.empty()) {
    // Streams to nowhere, as the runner does.
  } else {
    for (std::string_view harmless : ignored) {
      if (flag == harmless) return;
    }
    for (const Fixed& f : fixed) {
      // A bare flag counts as true. "catch_exceptions=0" gives false against true and falls
      // through to be refused, while "throw_on_failure=0" gives false against false and is
      // accepted.
      if (flag == f.flag && (!has_value || truthy(value)) == f.on) return;
    }
    // Keeps the flag as the user wrote it, since the error message quotes it. Refusals accumulate,
    // so a later acceptable value for the same flag does not cancel one.
    flags.refused.emplace_back(given);
  }
}

// GTEST_FILTER for filter, and so on; --gtest_list_tests has no twin.
void read_environment(GoogleTestFlags& flags) {
  constexpr const char* twins[] = {"filter",
                                   "also_run_disabled_tests",
                                   "break_on_failure",
                                   "output",
                                   "repeat",
                                   "color",
                                   "shuffle",
                                   "random_seed",
                                   "fail_fast",
                                   "brief",
                                   "recreate_environments_when_repeating",
                                   "print_time",
                                   "death_test_style",
                                   "catch_exceptions",
                                   "throw_on_failure",
                                   "stream_result_to"};
  for (const char* flag : twins) {
    std::string variable = "GTEST_";
    for (const char* c = flag; *c != '\0'; ++c) variable += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
    // A variable that is set but empty still counts as having a value, so it switches a boolean
    // flag off.
    if (const char* value = std::getenv(variable.c_str())) set(flags, flag, value, true, variable + "=" + value);
  }
}

}  // namespace

// Compacts argv in place: kept never passes i, so no unread entry is overwritten. Needs a program
// name in argv[0] and, as main provides, a writable slot at argv[*argc] for the closing null.
GoogleTestFlags take_flags(int* argc, char** argv) {
  GoogleTestFlags flags;
  read_environment(flags);
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view argument = argv[i];
    // The separator itself is kept too, because runner_arguments looks for it. Prefix flags after
    // it are left untouched.
    if (argument == "--") {
      // What follows is the program's own.
      while (i < *argc) argv[kept++] = argv[i++];
      break;
    }
    if (argument.substr(0, prefix.size()) != prefix) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string_view rest = argument.substr(prefix.size());
    const std::size_t equals = rest.find('=');
    set(flags, rest.substr(0, equals), equals == std::string_view::npos ? "" : rest.substr(equals + 1),
        equals != std::string_view::npos, argument);
  }
  *argc = kept;
  argv[kept] = nullptr;
  return flags;
}

// The first '-' ends the positive patterns, and everything after it is negative. "A.*-A.Slow"
// selects A.Fast but not A.Slow, and "-A.Slow" selects all names but that one, because an empty
// positive part excludes nothing.
bool filter_selects(std::string_view filter, std::string_view name) {
  const std::size_t minus = filter.find('-');
  const std::string_view positive = filter.substr(0, minus);
  if (!positive.empty() && !any_pattern(positive, name)) return false;
  return minus == std::string_view::npos || !any_pattern(filter.substr(minus + 1), name);
}

// Returns false with error filled in when a flag cannot be honoured, in which case arguments may
// be only partly built. Results go out by two routes, the arguments vector and this process's
// environment, so the variables must be set before the runner reads them.
bool runner_arguments(const GoogleTestFlags& flags, int argc, char** argv, const std::vector<std::string>& names,
                      std::vector<std::string>& arguments, std::string& error) {
  if (!flags.refused.empty()) {
    error =
        "error: " + flags.refused.front() + " has no counterpart in this runner (its own options are listed by --help)";
    return false;
  }
  arguments.assign(argv, argv + 1);
  if (!flags.color.empty()) {
    const std::string_view c = flags.color;
    const bool yes = c == "yes" || c == "true" || c == "t" || c == "1";
    const bool no = c == "no" || c == "false" || c == "f" || c == "0";
    arguments.insert(arguments.end(), {"--color", yes ? "always" : no ? "never" : "auto"});
  }
  if (flags.also_run_disabled) arguments.emplace_back("--include-ignored");
  if (!flags.output.empty()) {
    const std::string& output = flags.output;
    if (output != "xml" && output.rfind("xml:", 0) != 0) {
      error = "error: --gtest_output=" + output + " has no counterpart in this runner: only xml[:PATH] does";
      return false;
    }
    std::string path = output == "xml" ? "" : output.substr(4);
    if (path.empty()) path = "test_detail.xml";
    // A trailing slash names a folder, so the file is named after the program: "xml:out/" with
    // argv[0] "/bin/suite" gives "out/suite.xml".
    if (path.back() == '/') {
      const char* const program = std::strrchr(argv[0], '/');
      path += std::string(program != nullptr ? program + 1 : argv[0]) + ".xml";
    }
    // As GoogleTest does, the folders the path names are made.
    std::error_code ignored_error;
    // The error code overload does not throw for a failed creation, nor for a bare file name,
    // whose parent path is empty.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored_error);
    ::setenv("XML_OUTPUT_FILE", path.c_str(), 1);
  }
  if (!flags.repeat.empty()) ::setenv("TESTRUN_REPEAT", flags.repeat.c_str(), 1);
  if (flags.recreate_environments && !flags.repeat.empty()) {
    error = "error: --gtest_recreate_environments_when_repeating has no counterpart in this runner: the environments "
            "are set up once around all the repeats";
    return false;
  }
  const std::string_view seed = flags.random_seed;
  if (!seed.empty() && seed.find_first_not_of("0123456789") != std::string_view::npos) {
    error = "error: --gtest_random_seed=" + flags.random_seed + " is not a number";
    return false;
  }
  // Shuffling and stopping at the first failure are the runner's preview options: -Z is given
  // once, by the command line when it has it.
  const bool seeded = flags.shuffle && seed.find_first_not_of('0') != std::string_view::npos;
  if ((flags.shuffle || flags.fail_fast) && !preview_given(argc, argv)) {
    ::setenv("TESTRUN_PREVIEW", "1", 1);
    arguments.insert(arguments.end(), {"-Z", "unstable-options"});
  }
  // A seed that is empty or all zeros counts as no seed, leaving the choice to plain "--shuffle";
  // "10" is passed on as given. Without shuffle the seed is checked but unused.
  if (seeded) {
    arguments.insert(arguments.end(), {"--shuffle-seed", flags.random_seed});
  } else if (flags.shuffle) {
    arguments.emplace_back("--shuffle");
  }
  if (flags.fail_fast) arguments.emplace_back("--fail-fast");
  if (flags.brief) ::setenv("TESTRUN_BRIEF", "1", 1);
  if (flags.help) arguments.emplace_back("--help");
  if (flags.break_on_failure) ::setenv("TESTRUN_BREAK_ON_FAILURE", "1", 1);
  // The caller's arguments are copied after the generated options, so those options stay ahead of
  // any "--" and are still read as options.
  bool has_separator = false;
  for (int i = 1; i < argc; ++i) {
    has_separator = has_separator || std::string_view(argv[i]) == "--";
    arguments.emplace_back(argv[i]);
  }
  if (flags.filter.empty()) return true;
  // Goes directly after the program name, since the end of the vector may already lie beyond a
  // "--". The selected names are then appended after the separator, each to be matched whole.
  arguments.insert(arguments.begin() + 1, "--exact");
  if (!has_separator) arguments.emplace_back("--");
  bool any = false;
  for (const std::string& name : names) {
    if (!filter_selects(flags.filter, name)) continue;
    arguments.push_back(name);
    any = true;
  }
  // A name no test has, so that nothing runs: the filter itself, which selected none.
  if (!any) arguments.push_back(flags.filter);
  return true;
}

// Starts a new heading whenever the suite differs from the previous test's, so tests of one suite
// must be adjacent or its heading repeats. "Suite.Case" gives the heading "Suite." and the
// indented line "  Case".
std::string listing(const std::vector<ListedTest>& tests) {
  std::string out;
  std::string suite;
  for (const ListedTest& test : tests) {
    const std::string& name = test.name;
    const std::size_t dot = name.find('.');
    const std::string this_suite = dot == std::string::npos ? "" : name.substr(0, dot + 1);
    // The empty check gives a first test without a dot its blank heading line, as its suite equals
    // the initial empty string.
    if (this_suite != suite || out.empty()) {
      suite = this_suite;
      out += suite;
      if (!test.type_param.empty()) append_on_one_line(out, "  # TypeParam = ", test.type_param);
      out += "\n";
    }
    out += "  " + (dot == std::string::npos ? name : name.substr(dot + 1));
    // Decided by the flag rather than by the text, so a parameter that prints as nothing still
    // gets its label.
    if (test.value_parameterized) append_on_one_line(out, "  # GetParam() = ", test.value_param);
    out += "\n";
  }
  return out;
}

}  // namespace testing::internal
