// Runs every benchmark executable as a whole process, side by side: the targets take turns
// within each round, so a change in the machine's load falls on all of them alike. Prints the
// medians, the ratios and, per performance target, whether it is met.
//
//   bench_run BUILD_DIR
//   BENCH_RUNS     measured rounds (default 10)
//   BENCH_WARMUP   rounds run first and thrown away (default 1)
//   BENCH_ONLY     comma-separated words; only rows whose id contains one of them run
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner/options/cpu_limit.hpp"

// Times a table of command lines and compares them. The main function builds the table with
// all_targets, narrows it with selected, and passes the rows one by one to run_once, which forks,
// waits and returns wall time, CPU time and peak memory. Samples gather under the row id,
// summarize reduces them to medians, and judge turns those into verdicts. The id strings tie the
// table, the reference map and judge together and must be spelled alike in all three: an id that
// matches no row gives an empty ratio or a "not run" verdict, not an error.
extern char** environ;

namespace {

// Applies to one run of one row, not to the whole benchmark: five minutes, after which run_once
// kills the process.
constexpr int run_timeout_ms = 300'000;
constexpr std::size_t runner_stack_bytes = 2 * 1024 * 1024;  // the runner's default worker stack
// Serves both as the COUNT given to the thread and fork floors and as the divisor for the cost per
// test in judge, so it has to equal the number of tests in the many suites.
constexpr int many_tests = 10'000;
// Judge divides the sequential GoogleTest time by this to get the length of one test, so it has to
// equal the number of tests in the cpu suites.
constexpr int cpu_tests = 64;
constexpr double capture_bytes = 100e6;

// One row of the table. The id is what BENCH_ONLY, the reference map and judge look up, while the
// label is only printed.
struct Target {
  std::string id;
  std::string label;
  std::string program;  // relative to the build directory, unless absolute
  std::vector<std::string> args;
  // NAME=value strings. The ones used here start with TESTRUN_, a prefix clean_environment strips,
  // so they never compete with a value inherited from the caller.
  std::vector<std::string> env;  // added to the cleaned environment
};

struct Sample {
  double wall_ms;
  double cpu_ms;
  double rss_mb;
};

// Medians over the measured rounds, with the extremes kept for wall time only. Each median is
// taken on its own, so the figures in one row need not come from the same run.
struct Summary {
  double wall_ms, wall_min, wall_max, cpu_ms, rss_mb;
};

// A variable that is set but empty counts as unset, so BENCH_ONLY= runs the full table and
// BENCH_RUNS= gives the default.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

int env_count(const char* name, int fallback) {
  const auto value = env_value(name);
  if (!value) return fallback;
  char* end = nullptr;
  const long parsed = std::strtol(value->c_str(), &end, 10);
  // strtol stops at the first character it can't use, so for "10x" end points at the x and the
  // value is refused rather than read as 10. Zero passes here; main raises the number of runs to 1
  // itself.
  if (*end != '\0' || parsed < 0) {
    std::fprintf(stderr, "bench_run: %s must be a whole number, not `%s`\n", name, value->c_str());
    std::exit(2);
  }
  return static_cast<int>(parsed);
}

// The caller's settings for either framework would change what is measured.
std::vector<std::string> clean_environment() {
  std::vector<std::string> kept;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("TESTRUN_") || entry.starts_with("GTEST_") ||
        entry.starts_with("TEST_") || entry.starts_with("TESTBRIDGE_") ||
        entry.starts_with("XML_OUTPUT_FILE=")) {
      continue;
    }
    kept.push_back(entry);
  }
  return kept;
}

// Goes through syscall so that no C library wrapper is needed. A negative result means that no
// descriptor could be had, and run_once then goes straight to wait4.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// One whole process with standard output and error on /dev/null; nothing on failure to run
// or a status other than 0.
std::optional<Sample> run_once(const std::string& build_dir, const Target& target,
                               const std::vector<std::string>& base_env) {
  // argv and envp hold bare pointers into these strings, so both string vectors must be complete
  // before the pointers are taken and must outlive the fork. Building everything here also leaves
  // the child nothing to allocate between fork and execve.
  std::vector<std::string> argv_text{
      target.program.starts_with("/") ? target.program : build_dir + "/" + target.program};
  argv_text.insert(argv_text.end(), target.args.begin(), target.args.end());
  std::vector<std::string> env_text = base_env;
  env_text.insert(env_text.end(), target.env.begin(), target.env.end());
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  // The clock starts before fork, so wall time covers process creation, loading, the run itself
  // and the exit, but not the preparation of the arguments above.
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("bench_run: fork");
    return std::nullopt;
  }
  if (pid == 0) {
    // execve returns only on failure, and the child then leaves with 127, which the parent reports
    // like any other nonzero status. It uses _exit so that the copy of the parent's stdio buffers
    // is not flushed a second time.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // A pidfd turns readable when the process ends, which gives the wait a time limit without
  // reaping the child. The exit status and resource usage are thus still there for wait4 to
  // collect.
  if (const int pidfd = open_pidfd(pid); pidfd >= 0) {
    pollfd waiting{pidfd, POLLIN, 0};
    // Zero from poll means that the time ran out. The killed process is still reaped below, where
    // it shows up as ended by signal 9 and yields no sample.
    if (::poll(&waiting, 1, run_timeout_ms) == 0) {
      std::fprintf(stderr, "bench_run: %s took longer than %d s; killed\n", target.id.c_str(),
                   run_timeout_ms / 1000);
      ::kill(pid, SIGKILL);
    }
    ::close(pidfd);
  }
  int status = 0;
  // wait4 fills this for the one child, including descendants that the child itself has waited
  // for. That is how the CPU time of rows with a process per test takes in the test processes.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto ended = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_run: %s ended with %s %d\n", target.id.c_str(),
                 WIFEXITED(status) ? "status" : "signal",
                 WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return std::nullopt;
  }
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  // Linux gives ru_maxrss in kibibytes, so dividing by 1024 yields MiB. It is the peak of the
  // largest single process, not a sum over a process tree.
  return Sample{std::chrono::duration<double, std::milli>(ended - started).count(),
                ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss / 1024.0};
}

// Takes a copy because it sorts. The list must not be empty. With an even count the two middle
// values are averaged: 10, 12, 14 and 40 give 13.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Needs at least one sample. The caller meets this because a row gets an entry in the sample map
// only when a first sample is pushed into it.
Summary summarize(const std::vector<Sample>& samples) {
  std::vector<double> wall, cpu, rss;
  for (const Sample& s : samples) {
    wall.push_back(s.wall_ms);
    cpu.push_back(s.cpu_ms);
    rss.push_back(s.rss_mb);
  }
  return {median(wall), *std::min_element(wall.begin(), wall.end()),
          *std::max_element(wall.begin(), wall.end()), median(cpu), median(rss)};
}

// The pattern must take exactly one double. Results longer than 63 characters are cut off, which
// the short numeric patterns used here stay well below.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The shell loop teams use for a process per test: each listed test by --gtest_filter, under
// xargs -P. $1 is the executable, $2 the processes at a time.
constexpr const char* each_test_by_filter =
    "\"$1\" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' |"
    " xargs -P \"$2\" -I{} \"$1\" --gtest_filter={}";

// Row order matters: rows run in this order within a round, and many.floor stands directly before
// many.testrun so that the two runs whose difference is judged see much the same load.
std::vector<Target> all_targets(unsigned threads, const std::string& build_dir) {
  const std::string n = std::to_string(threads);
  const std::vector<std::string> preview{"TESTRUN_PREVIEW=1"};
  const std::vector<std::string> reuse{"TESTRUN_REUSE_THREADS=1"};
  const std::vector<std::string> process{"TESTRUN_ISOLATE=process"};
  const std::vector<std::string> preview_reuse{"TESTRUN_PREVIEW=1", "TESTRUN_REUSE_THREADS=1"};
  // Programs are looked up under the build directory unless they start with a slash, but arguments
  // are passed on untouched, so paths among them carry build_dir themselves. In the xargs row the
  // word "each" only fills $0 of the shell, which makes the executable $1 and the process count
  // $2.
  std::vector<Target> targets{
      {"two.gtest", "two: GoogleTest", "bench/two_gtest", {}, {}},
      {"two.testrun", "two: runner (app_tests)", "app_tests", {}, {}},
      {"cpu.gtest", "cpu: GoogleTest (sequential)", "bench/cpu_gtest", {}, {}},
      {"cpu.testrun", "cpu: runner, " + n + " threads", "bench/cpu_testrun", {}, {}},
      {"cpu.process", "cpu: runner, a process per test", "bench/cpu_testrun", {}, process},
      {"many.gtest", "many: GoogleTest", "bench/many_gtest", {}, {}},
      {"many.floor", "many: bare thread start+join, " + n + " at a time", "bench/thread_floor",
       {std::to_string(many_tests), n, std::to_string(runner_stack_bytes)}, {}},
      {"many.testrun", "many: runner", "bench/many_testrun", {}, {}},
      {"many.reuse", "many: runner, TESTRUN_REUSE_THREADS=1", "bench/many_testrun", {}, reuse},
      {"many.process", "many: runner, a process per test", "bench/many_testrun", {}, process},
      {"many.forkfloor", "many: bare fork+exit+wait, " + n + " forking at a time", "bench/fork_floor",
       {std::to_string(many_tests), n, "0"}, {}},
      {"many.forkfloor.11", "many: the same, each forking process 11 MiB", "bench/fork_floor",
       {std::to_string(many_tests), n, "11"}, {}},
      {"trivial.ctest", "1,000 tests: ctest -j " + n + ", discovered", CTEST_COMMAND,
       {"-j", n, "--test-dir", build_dir + "/bench/discovered", "-L", "testrun"}, {}},
      {"trivial.process", "1,000 tests: runner, a process per test", "bench/discovered/trivial_testrun",
       {}, process},
      {"trivial.gtest.ctest", "1,000 GoogleTest tests: ctest -j " + n + ", gtest_discover_tests",
       CTEST_COMMAND, {"-j", n, "--test-dir", build_dir + "/bench/discovered", "-L", "gtest"}, {}},
      {"trivial.gtest.xargs", "1,000 GoogleTest tests: --gtest_filter, xargs -P " + n, "/bin/sh",
       {"-c", each_test_by_filter, "each", build_dir + "/bench/discovered/trivial_gtest", n}, {}},
      {"trivial.gtest.testrun", "1,000 GoogleTest tests: testrun, a process per test", "testrun",
       {"--", build_dir + "/bench/discovered/trivial_gtest"}, {}},
      {"trivial.gtest.alone", "1,000 GoogleTest tests: the executable alone", "bench/discovered/trivial_gtest",
       {}, {}},
      {"trivial.gtest.batched", "1,000 GoogleTest tests: testrun, TESTRUN_BATCH=1000", "testrun",
       {"--", build_dir + "/bench/discovered/trivial_gtest"}, {"TESTRUN_BATCH=1000"}},
      {"cpu.gtest.testrun", "cpu: GoogleTest executable under testrun, " + n + " at a time", "testrun",
       {"--", build_dir + "/bench/cpu_gtest"}, {}},
      {"cpu.gtest.batched", "cpu: the same, TESTRUN_BATCH=64", "testrun",
       {"--", build_dir + "/bench/cpu_gtest"}, {"TESTRUN_BATCH=64"}},
      {"many.gtest.json", "many: GoogleTest --gtest_output=json", "bench/many_gtest",
       {"--gtest_output=json:/dev/null"}, {}},
      {"many.testrun.json", "many: runner --format json", "bench/many_testrun",
       {"-Z", "unstable-options", "--format", "json"}, preview},
      {"many.gtest.xml", "many: GoogleTest --gtest_output=xml", "bench/many_gtest",
       {"--gtest_output=xml:/dev/null"}, {}},
      {"many.testrun.junit", "many: runner --format junit", "bench/many_testrun",
       {"-Z", "unstable-options", "--format", "junit"}, preview},
      {"many.reuse.json", "many: runner --format json, reused workers", "bench/many_testrun",
       {"-Z", "unstable-options", "--format", "json"}, preview_reuse},
      {"many.reuse.junit", "many: runner --format junit, reused workers", "bench/many_testrun",
       {"-Z", "unstable-options", "--format", "junit"}, preview_reuse},
      {"chatty.gtest", "chatty: GoogleTest", "bench/chatty_gtest", {}, {}},
      {"chatty.testrun.1", "chatty: runner, capture, 1 thread", "bench/chatty_testrun",
       {"--test-threads", "1"}, {}},
      {"chatty.testrun", "chatty: runner, capture, " + n + " threads", "bench/chatty_testrun", {}, {}},
      {"chatty.testrun.nocapture", "chatty: runner --nocapture", "bench/chatty_testrun",
       {"--nocapture"}, {}},
      {"capture.devnull", "100 MB: std::cout to /dev/null", "bench/capture_devnull", {}, {}},
      {"capture.testrun", "100 MB: runner captures it", "bench/capture_testrun", {}, {}},
  };
  // The many suite as Catch2 and doctest executables, built where those frameworks are installed.
  const std::string batch = "TESTRUN_BATCH=" + std::to_string(many_tests);
  for (const auto& [framework, shown] : {std::pair{"catch2", "Catch2"}, std::pair{"doctest", "doctest"}}) {
    const std::string program = "bench/many_" + std::string(framework);
    // A framework that isn't installed leaves no executable, and its rows are then left out of the
    // table instead of being reported as failed.
    if (::access((build_dir + "/" + program).c_str(), X_OK) != 0) continue;
    const std::string id = "many." + std::string(framework);
    targets.push_back({id, "many: " + std::string(shown) + ", the executable alone", program, {}, {}});
    // The batch size equals the number of tests in the suite, so one batch has room for all of
    // them.
    targets.push_back({id + ".batched", "many: " + std::string(shown) + " under testrun, " + batch, "testrun",
                       {"--", build_dir + "/" + program}, {batch}});
  }
  return targets;
}

// The machine's one-minute load average, to read the figures by.
std::string load_average() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "unknown";
  double one_minute = 0;
  const bool read = std::fscanf(file, "%lf", &one_minute) == 1;
  std::fclose(file);
  return read ? format("%.1f", one_minute) : "unknown";
}

// Matches by substring, not by whole id: BENCH_ONLY=two,json picks both "two" rows and the three
// whose id contains "json". Empty words are skipped, since an empty string is found in every id; a
// value of just "," therefore selects nothing.
bool selected(const std::string& id, const std::optional<std::string>& only) {
  if (!only) return true;
  std::size_t start = 0;
  while (start <= only->size()) {
    // find gives npos after the last comma, and min turns that into the end of the string. The
    // next start then lies one past the size, which ends the loop.
    const std::size_t comma = std::min(only->find(',', start), only->size());
    const std::string word = only->substr(start, comma - start);
    if (!word.empty() && id.find(word) != std::string::npos) return true;
    start = comma + 1;
  }
  return false;
}

// Ratio of a row to its reference row, as shown in the table's last column.
const std::map<std::string, std::string> references{
    {"two.testrun", "two.gtest"},          {"cpu.testrun", "cpu.gtest"},
    {"many.floor", "many.gtest"},          {"many.testrun", "many.gtest"},
    {"many.reuse", "many.gtest"},          {"many.testrun.json", "many.gtest.json"},
    {"many.testrun.junit", "many.gtest.xml"}, {"many.reuse.json", "many.gtest.json"},
    {"many.reuse.junit", "many.gtest.xml"},   {"chatty.testrun.1", "chatty.gtest"},
    {"chatty.testrun", "chatty.gtest"},    {"chatty.testrun.nocapture", "chatty.gtest"},
    {"capture.testrun", "capture.devnull"},
    {"cpu.process", "cpu.testrun"},        {"many.process", "many.testrun"},
    {"many.forkfloor", "many.testrun"}, {"many.forkfloor.11", "many.testrun"},
    {"trivial.process", "trivial.ctest"},
    {"trivial.gtest.xargs", "trivial.gtest.ctest"}, {"trivial.gtest.testrun", "trivial.gtest.ctest"},
    {"trivial.gtest.batched", "trivial.gtest.alone"}, {"many.catch2.batched", "many.catch2"},
    {"many.doctest.batched", "many.doctest"}, {"cpu.gtest.testrun", "cpu.testrun"}, {"cpu.gtest.batched", "cpu.testrun"},
};

struct Verdict {
  std::string target;
  // The report prints an empty text as "-" and "not run", whatever met says, so a row that was
  // filtered out is not counted as a missed target.
  std::string measured;  // empty when a row it needs did not run
  bool met = false;
};

// Compares medians from the summaries, except for the cost above the thread floor, which arrives
// as floor_gap_ms because it has to be worked out from paired runs. A verdict is added for each
// target even when its rows are absent, so the list keeps the same length and order.
std::vector<Verdict> judge(const std::map<std::string, Summary>& s, double floor_gap_ms,
                           unsigned threads) {
  std::vector<Verdict> out;
  const auto has = [&](std::initializer_list<const char*> ids) {
    return std::all_of(ids.begin(), ids.end(), [&](const char* id) { return s.count(id) != 0; });
  };
  // Wall time of a over wall time of b, where smaller is better and the bound itself still passes.
  // With 90 ms against 100 ms the result is 0.90 x, which meets a bound of 1.0.
  const auto ratio = [&](const char* target, const char* a, const char* b, double bound) {
    if (!has({a, b})) return out.push_back({target, "", false});
    const double r = s.at(a).wall_ms / s.at(b).wall_ms;
    out.push_back({target, format("%.2f x", r), r <= bound});
  };

  ratio("two <= 1.0 x GoogleTest", "two.testrun", "two.gtest", 1.0);

  // The time of `waves` waves of the slowest kind of test, each as long as GoogleTest takes
  // for one when it runs them all in a row.
  const auto wave_limit = [&](const char* target, const char* row) {
    if (!has({row, "cpu.gtest"})) return out.push_back({target, "", false});
    const double one_test = s.at("cpu.gtest").wall_ms / cpu_tests;
    // Rounded up because a last, partly filled wave still takes as long as a full one. With 12
    // threads, 64 tests need 6 waves; if GoogleTest takes 1280 ms in a row, one test is 20 ms and
    // the limit 120 ms, so a row passes up to 132 ms.
    const double waves = std::ceil(static_cast<double>(cpu_tests) / threads);
    const double limit = waves * one_test;
    const double r = s.at(row).wall_ms / limit;
    out.push_back({std::string(target) + " (" + format("%.0f", waves) + " x " + format("%.1f", one_test) +
                       " ms = " + format("%.0f", limit) + " ms)",
                   format("%.2f x", r), r <= 1.1});
  };
  wave_limit("cpu <= 1.1 x wave limit", "cpu.testrun");

  // Both rows must have run, because the gap stays 0 when either is absent and would otherwise
  // pass as a perfect result.
  if (has({"many.testrun", "many.floor"})) {
    // Milliseconds become microseconds and are spread over the tests: a gap of 25 ms over 10,000
    // tests is 2.5 us each, within the bound of 3.
    const double per_test_us = floor_gap_ms * 1e3 / many_tests;
    out.push_back({"many: runner's cost above the thread floor <= 3 us/test",
                   format("%.2f us", per_test_us), per_test_us <= 3.0});
  } else {
    out.push_back({"many: runner's cost above the thread floor <= 3 us/test", "", false});
  }
  ratio("many, reused workers <= 1.0 x GoogleTest", "many.reuse", "many.gtest", 1.0);
  ratio("many --format json, reused workers <= 1.0 x GoogleTest's json", "many.reuse.json",
        "many.gtest.json", 1.0);
  ratio("many --format junit, reused workers <= 1.0 x GoogleTest's xml", "many.reuse.junit",
        "many.gtest.xml", 1.0);
  ratio("cpu, a process per test <= 1.1 x threads", "cpu.process", "cpu.testrun", 1.1);
  ratio("many, a process per test <= 1.5 x threads", "many.process", "many.testrun", 1.5);
  ratio("1,000 tests, a process per test <= 0.125 x ctest -j", "trivial.process", "trivial.ctest", 0.125);
  ratio("1,000 GoogleTest tests under testrun <= 0.35 x ctest -j", "trivial.gtest.testrun", "trivial.gtest.ctest", 0.35);
  ratio("1,000 GoogleTest tests under testrun <= 0.5 x xargs -P", "trivial.gtest.testrun", "trivial.gtest.xargs", 0.5);
  ratio("1,000 GoogleTest tests batched <= 2 x the executable alone", "trivial.gtest.batched", "trivial.gtest.alone", 2.0);
  wave_limit("cpu, a GoogleTest executable under testrun <= 1.1 x wave limit", "cpu.gtest.testrun");
  wave_limit("cpu, a GoogleTest executable under testrun, batched <= 1.1 x wave limit", "cpu.gtest.batched");
  ratio("chatty, capture, 1 thread <= 1.1 x GoogleTest", "chatty.testrun.1", "chatty.gtest", 1.1);
  // The label depends on the thread count and is a temporary string. Its c_str stays valid until
  // the call ends, by which time ratio has copied it into the verdict.
  ratio(("chatty, capture, " + std::to_string(threads) + " threads <= 1.0 x 1 thread").c_str(),
        "chatty.testrun", "chatty.testrun.1", 1.0);
  ratio("chatty --nocapture <= 1.2 x GoogleTest", "chatty.testrun.nocapture", "chatty.gtest", 1.2);

  if (has({"capture.testrun"})) {
    const double rss = s.at("capture.testrun").rss_mb;
    // The 100 MB are decimal while the measured peak is in MiB, so the bound is converted:
    // 250,000,000 bytes are about 238 MiB.
    const double bound = 2.5 * capture_bytes / (1024.0 * 1024.0);
    out.push_back({"100 MB capture: peak RSS <= 2.5 x 100 MB (" + format("%.0f", bound) + " MiB)",
                   format("%.0f MiB", rss), rss <= bound});
  } else {
    out.push_back({"100 MB capture: peak RSS <= 2.5 x 100 MB", "", false});
  }
  ratio("100 MB capture: wall <= 2.0 x writing to /dev/null", "capture.testrun", "capture.devnull", 2.0);

  // The one ratio taken on memory instead of wall time, hence not through the helper above.
  if (has({"many.testrun", "many.gtest"})) {
    const double r = s.at("many.testrun").rss_mb / s.at("many.gtest").rss_mb;
    out.push_back({"many: peak RSS <= 2.0 x GoogleTest", format("%.2f x", r), r <= 2.0});
  } else {
    out.push_back({"many: peak RSS <= 2.0 x GoogleTest", "", false});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BUILD_DIR\n", argv[0]);
    return 2;
  }
  const std::string build_dir = argv[1];
  // At least one measured round is forced, since BENCH_RUNS=0 would leave no samples. The warm-up
  // count may be zero.
  const int runs = std::max(1, env_count("BENCH_RUNS", 10));
  const int warmup = env_count("BENCH_WARMUP", 1);
  const std::optional<std::string> only = env_value("BENCH_ONLY");
  // The runner's own default: the processors this process may use.
  const auto threads = static_cast<unsigned>(testrun::usable_processors());

  std::vector<Target> targets;
  // The loop keeps the temporary table alive until it ends, so its rows can be moved out instead
  // of copied.
  for (Target& t : all_targets(threads, build_dir)) {
    if (selected(t.id, only)) targets.push_back(std::move(t));
  }
  const std::vector<std::string> base_env = clean_environment();

  std::map<std::string, std::vector<Sample>> samples;
  bool all_ran = true;
  // The progress line rewrites itself with a carriage return, which only makes sense on a
  // terminal, so it is left out when standard error is redirected.
  const bool progress = ::isatty(STDERR_FILENO) != 0;
  for (int round = 0; round < warmup + runs; ++round) {
    if (progress) {
      std::fprintf(stderr, "\rround %d/%d%s  ", round + 1, warmup + runs,
                   round < warmup ? " (warm-up)" : "");
    }
    for (const Target& t : targets) {
      const std::optional<Sample> sample = run_once(build_dir, t, base_env);
      // A failed run adds no sample, but the row is tried again in later rounds, and its medians
      // then rest on the runs that succeeded. Even a failure during warm-up makes the final exit
      // status 1.
      if (!sample) {
        all_ran = false;
        continue;
      }
      if (round >= warmup) samples[t.id].push_back(*sample);
    }
  }
  if (progress) std::fprintf(stderr, "\n");

  std::map<std::string, Summary> summaries;
  for (const auto& [id, list] : samples) summaries[id] = summarize(list);
  // The runner's cost above the floor from the two runs of each round, which follow each
  // other, so a load that comes and goes between rounds cancels out.
  double floor_gap_ms = 0;
  if (samples.count("many.testrun") != 0 && samples.count("many.floor") != 0) {
    const auto& runner = samples.at("many.testrun");
    const auto& floor = samples.at("many.floor");
    std::vector<double> gaps;
    // The two lists differ in length when one of the rows failed in some round, so pairing stops
    // at the shorter one.
    for (std::size_t i = 0; i < std::min(runner.size(), floor.size()); ++i) {
      gaps.push_back(runner[i].wall_ms - floor[i].wall_ms);
    }
    // The median of the differences, not the difference of the medians: gaps of 20, 25 and 90 ms
    // give 25, so one disturbed round doesn't move the result.
    if (!gaps.empty()) floor_gap_ms = median(gaps);
  }

  std::printf("%u usable processors, load average %s; %d measured runs after %d warm-up; medians\n\n",
              threads, load_average().c_str(), runs, warmup);
  std::printf("%-48s %10s %19s %10s %9s  %s\n", "row", "wall ms", "min-max", "cpu ms",
              "RSS MiB", "ratio (wall)");
  for (const Target& t : targets) {
    const auto found = summaries.find(t.id);
    // No summary means that not one measured run of this selected row succeeded.
    if (found == summaries.end()) {
      std::printf("%-48s %10s\n", t.label.c_str(), "failed");
      continue;
    }
    const Summary& row = found->second;
    char spread[40];
    std::snprintf(spread, sizeof spread, "%.1f-%.1f", row.wall_min, row.wall_max);
    std::string ratio;
    if (const auto ref = references.find(t.id); ref != references.end()) {
      // The ratio column stays empty when the reference row was filtered out or failed, for
      // example when BENCH_ONLY selects only one of the pair.
      if (const auto base = summaries.find(ref->second); base != summaries.end()) {
        ratio = format("%.2f x ", row.wall_ms / base->second.wall_ms) + ref->second;
      }
    }
    std::printf("%-48s %10.1f %19s %10.1f %9.1f  %s\n", t.label.c_str(), row.wall_ms, spread,
                row.cpu_ms, row.rss_mb, ratio.c_str());
  }

  std::printf("\n%-64s %12s  %s\n", "target", "measured", "verdict");
  for (const Verdict& v : judge(summaries, floor_gap_ms, threads)) {
    std::printf("%-64s %12s  %s\n", v.target.c_str(), v.measured.empty() ? "-" : v.measured.c_str(),
                v.measured.empty() ? "not run" : v.met ? "met" : "NOT MET");
  }
  // The exit status tells whether the runs succeeded, not whether the targets were met: a "NOT
  // MET" verdict still ends with 0.
  return all_ran ? 0 : 1;
}
