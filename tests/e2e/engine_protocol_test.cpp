// The build engine's test protocol: shards, the engine's JUnit file, its name filter, and the
// marker files it watches.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

constexpr std::size_t fixture_tests = 303;

// A pattern for matches(), not literal text: {TIME} stays in it as a placeholder for the run's
// duration.
std::string passing_summary(std::size_t passed, std::size_t filtered) {
  return "\ntest result: ok. " + std::to_string(passed) + " passed; 0 failed; 0 ignored; 0 measured; " +
         std::to_string(filtered) + " filtered out; finished in {TIME}s\n\n";
}

// Only 1 takes the singular, so an empty run reads "running 0 tests". An empty seed leaves out the
// shuffle remark.
std::string running(std::size_t n, const std::string& seed = "") {
  return "\nrunning " + std::to_string(n) + (n == 1 ? " test" : " tests") +
         (seed.empty() ? "" : " (shuffle seed: " + seed + ")") + "\n";
}

// Takes its invocation by value, so one base can be sharded many times without the variables of
// one shard reaching the next. The index counts from 0.
Invocation sharded(Invocation inv, std::size_t index, std::size_t count) {
  inv.env["TEST_SHARD_INDEX"] = std::to_string(index);
  inv.env["TEST_TOTAL_SHARDS"] = std::to_string(count);
  return inv;
}

// The golden files name the temporary directory DIR; the run uses `dir`.
Invocation in_dir(Invocation inv, const std::string& dir) {
  // Replaces the three letters and keeps the slash: with dir "/tmp/a", "DIR/missing/status"
  // becomes "/tmp/a/missing/status". Values that do not start with "DIR/", such as "/dev/full",
  // stay as they are, and arguments are not looked at.
  for (auto& [name, value] : inv.env) {
    if (value.starts_with("DIR/")) value.replace(0, 3, dir);
  }
  return inv;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The names of a terse listing, which must hold nothing but "NAME: test" lines.
std::vector<std::string> listed_names(const Outcome& r) {
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  std::string rebuilt;
  for (std::string line; std::getline(lines, line);) {
    // The last ": test" is cut, so a name containing that text survives. A line without the suffix
    // is kept whole and gets one in the rebuilt text, which then differs from the output and fails
    // the comparison below.
    names.push_back(line.substr(0, line.rfind(": test")));
    rebuilt += names.back() + ": test\n";
  }
  EXPECT_EQ(r.out, rebuilt);
  return names;
}

// The names of a passing, shuffled pretty run on one thread, in the order they ran; the whole
// output must be that run's.
std::vector<std::string> run_names(const Outcome& r, const std::string& seed, std::size_t filtered) {
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names;
  std::istringstream in(r.out);
  std::string lines;
  const std::string head = "test ", tail = " ... ok";
  for (std::string line; std::getline(in, line);) {
    // The length test keeps head and tail from sharing a character. "test ... ok" has 11
    // characters, starts with the head and ends with the tail, but the two need 12; without the
    // test the length computed below would wrap around.
    if (line.size() < head.size() + tail.size() || !line.starts_with(head) || !line.ends_with(tail)) continue;
    names.push_back(line.substr(head.size(), line.size() - head.size() - tail.size()));
    lines += line + "\n";
  }
  // Lines skipped above are not in the rebuilt text, so any line besides the header, the passing
  // tests and the summary fails here, a failed test's included.
  EXPECT_TRUE(matches(r.out, running(names.size(), seed) + lines + passing_summary(names.size(), filtered)))
      << r.out.substr(0, 2000);
  return names;
}

TEST(EngineShards, DisjointCompleteAndStable) {
  const Invocation list = app({"--list", "--format", "terse"}, "fixture_engine");
  const std::vector<std::string> all = listed_names(run(list));
  ASSERT_EQ(all.size(), fixture_tests);

  // One shard must hold everything. Neither 4 nor 7 divides 302, so sizes have to differ: 75 or 76
  // tests with 4 shards, 43 or 44 with 7.
  for (std::size_t count : {1, 4, 7}) {
    std::vector<std::string> together;
    for (std::size_t index = 0; index < count; ++index) {
      SCOPED_TRACE("shard " + std::to_string(index) + " of " + std::to_string(count));
      const std::vector<std::string> shard = listed_names(run(sharded(list, index, count)));
      // As even as whole tests allow.
      EXPECT_LE(shard.size(), fixture_tests / count + 1);
      EXPECT_GE(shard.size(), fixture_tests / count);
      // Listing the same shard a second time must give the same names in the same order.
      EXPECT_EQ(listed_names(run(sharded(list, index, count))), shard);

      // A run keeps the same tests, whatever order a shuffle then gives them.
      const std::string seed = std::to_string(index + 7);
      // One thread makes the result lines come in the order the tests ran, which run_names relies
      // on.
      const Invocation shuffled = preview({"--shuffle-seed", seed, "--test-threads", "1"}, "fixture_engine");
      // Tests of the other shards count as filtered out: a shard of 76 must report 302 - 76 = 226.
      std::vector<std::string> ran =
          run_names(run(sharded(shuffled, index, count)), seed, fixture_tests - shard.size());
      // The shuffled order is undone before comparing, because the shard's listing is sorted.
      std::sort(ran.begin(), ran.end());
      EXPECT_EQ(ran, shard);

      together.insert(together.end(), shard.begin(), shard.end());
    }
    // Listings come in sorted order, so disjoint and complete together mean equal once sorted.
    std::sort(together.begin(), together.end());
    // A test in two shards would appear twice in the joined list and a test in no shard would be
    // absent, so either mistake breaks the equality.
    EXPECT_EQ(together, all) << count << " shards";
  }
}

// Shards are cut from what the name filters leave. The program has two tests, so three shards must
// leave one empty, and "dashboard" leaves a single test for two shards.
TEST(EngineShards, ByPositionAfterTheFilters) {
  const Invocation cases[] = {
      sharded(app({"--list"}), 0, 2),
      sharded(app({"--list"}), 1, 2),
      sharded(app({"--list"}), 2, 3),
      sharded(app({"--list", "dashboard"}), 0, 2),
      sharded(app({"--list", "dashboard"}), 1, 2),
      sharded(app({"--list", "--skip", "optimistic"}), 0, 2),
      sharded(app({}), 1, 2),
      sharded(app({}), 2, 3),
      sharded(app({}, "app_tests_fail_refresh"), 0, 2),
  };
  GoldenFile golden;
  for (const Invocation& inv : cases) golden.expect(inv, run(inv));
}

TEST(EngineShards, MalformedVariablesAreFatalInRunsAndListings) {
  using Env = std::map<std::string, std::string>;
  // Covers a bad count, an index that is malformed or not below the count, and one variable
  // without the other. Index 4 of 4 is the first one out of range as indexes start at 0; the
  // twenty-digit count exceeds 64 bits.
  const Env cases[] = {
      {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
      {{"TEST_TOTAL_SHARDS", "four"}, {"TEST_SHARD_INDEX", "0"}},
      {{"TEST_TOTAL_SHARDS", ""}, {"TEST_SHARD_INDEX", "0"}},
      {{"TEST_TOTAL_SHARDS", "-2"}, {"TEST_SHARD_INDEX", "0"}},
      {{"TEST_TOTAL_SHARDS", " 2"}, {"TEST_SHARD_INDEX", "0"}},
      {{"TEST_TOTAL_SHARDS", "0x4"}, {"TEST_SHARD_INDEX", "x"}},
      {{"TEST_TOTAL_SHARDS", "99999999999999999999"}, {"TEST_SHARD_INDEX", "0"}},
      {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "4"}},
      {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "17"}},
      {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "one"}},
      {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", ""}},
      {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "-1"}},
      {{"TEST_TOTAL_SHARDS", "4"}},
      {{"TEST_SHARD_INDEX", "0"}},
  };
  const std::string dir = temp_dir();
  GoldenFile golden;
  for (const Env& env : cases) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
      // The golden entry is named by this invocation, which has no temporary paths; they differ
      // between runs and are added only to the copy that is run.
      const Invocation shown{.program = built("app_tests"), .args = args, .env = env};
      Invocation inv = shown;
      inv.env["TEST_SHARD_STATUS_FILE"] = dir + "/status";
      inv.env["TEST_PREMATURE_EXIT_FILE"] = dir + "/premature";
      inv.env["XML_OUTPUT_FILE"] = dir + "/test.xml";
      golden.expect(describe(shown), run(inv));
      // Refused before the engine's files are touched.
      EXPECT_FALSE(exists(dir + "/status") || exists(dir + "/premature") || exists(dir + "/test.xml"));
    }
  }
}

// Follows one path through four states: absent, present with old contents, present in the
// environment without sharding, and impossible to create. The unlink at the start of each round
// makes sure the file found afterwards comes from that round's run.
TEST(EngineFiles, ShardStatusFileTouchedWhenSharding) {
  const std::string dir = temp_dir();
  const std::string status = dir + "/status";
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
    ::unlink(status.c_str());
    // A single shard, 0 of 1, still counts as sharding and must touch the file.
    Invocation inv = sharded(Invocation{.program = built("app_tests"), .args = args}, 0, 1);
    inv.env["TEST_SHARD_STATUS_FILE"] = status;
    EXPECT_EQ(run(inv).exit_code, 0);
    EXPECT_TRUE(exists(status));
    EXPECT_EQ(read_file(status), "");
  }

  // An existing file keeps its contents and gets a new modification time.
  {
    std::ofstream f(status, std::ios::binary | std::ios::trunc);
    f << "kept";
  }
  // Access and modification time are both set to one second after the epoch, so any real touch
  // gives a later time, without waiting for the clock to advance.
  const timespec long_ago[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, status.c_str(), long_ago, 0), 0);
  Invocation again = sharded(app({}), 1, 2);
  again.env["TEST_SHARD_STATUS_FILE"] = status;
  EXPECT_EQ(run(again).exit_code, 0);
  struct stat after{};
  ASSERT_EQ(::stat(status.c_str(), &after), 0);
  EXPECT_GT(after.st_mtim.tv_sec, 1);
  EXPECT_EQ(read_file(status), "kept");

  // Without the shard variables the file is not the runner's business.
  ::unlink(status.c_str());
  Invocation unsharded = app({});
  unsharded.env["TEST_SHARD_STATUS_FILE"] = status;
  EXPECT_EQ(run(unsharded).exit_code, 0);
  EXPECT_FALSE(exists(status));

  // The parent directory does not exist, so the file cannot be created. The golden entry keeps the
  // literal DIR while in_dir supplies the real path to the run.
  Invocation nowhere = sharded(app({}), 0, 2);
  nowhere.env["TEST_SHARD_STATUS_FILE"] = "DIR/missing/status";
  GoldenFile golden;
  golden.expect(nowhere, run(in_dir(nowhere, dir)));
}

// The shard-status file is made where nothing stands, or a regular file there is touched;
// anything else is refused and left as it was: a named pipe held the run, a device was written.
TEST(EngineFiles, ShardStatusFileIsOnlyEverARegularFile) {
  const std::string dir = temp_dir();
  const std::string status = dir + "/status";
  const std::string target = dir + "/target";
  struct Case {
    const char* standing;  // what stands at the path before the run
    const char* refused_as;
    bool (*make)(const std::string& path, const std::string& target);
    bool (*still_there)(const std::string& path, const std::string& target);
  };
  static const auto is = [](const std::string& path, mode_t type) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
  };
  const Case cases[] = {
      {"a directory", "a directory",
       [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700) == 0; },
       [](const std::string& path, const std::string&) { return ::rmdir(path.c_str()) == 0; }},
      {"a link to a file", "a symbolic link",
       [](const std::string& path, const std::string& to) {
         std::ofstream(to, std::ios::binary) << "kept";
         return ::symlink(to.c_str(), path.c_str()) == 0;
       },
       [](const std::string& path, const std::string& to) { return is(path, S_IFLNK) && read_file(to) == "kept"; }},
      {"a named pipe", "a named pipe",
       [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600) == 0; },
       [](const std::string& path, const std::string&) { return is(path, S_IFIFO); }},
      // A node of its own with the numbers of /dev/full (only root may make one).
      {"a character device", "a character device",
       [](const std::string& path, const std::string&) {
         return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
       },
       [](const std::string& path, const std::string&) { return is(path, S_IFCHR); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standing);
    ::unlink(status.c_str());
    ::unlink(target.c_str());
    if (!c.make(status, target)) {
      ASSERT_EQ(std::string(c.standing), "a character device") << std::strerror(errno);
      continue;  // not root: no device to stand there
    }
    Invocation inv = sharded(app({}), 0, 1);
    inv.env["TEST_SHARD_STATUS_FILE"] = status;
    inv.bound = std::chrono::seconds(20);  // a run held by the pipe fails here
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: TEST_SHARD_STATUS_FILE names " + status + ", " + c.refused_as +
                         ": the run makes that file where nothing stands, or touches a regular file there\n");
    EXPECT_TRUE(c.still_there(status, target));
  }
  ::unlink(status.c_str());
  ::unlink(target.c_str());
  ::rmdir(dir.c_str());
}

TEST(EngineFiles, PrematureExitFileLivesExactlyAsLongAsTheRun) {
  const std::string dir = temp_dir();
  const std::string marker = dir + "/premature";
  struct Case {
    Invocation inv;
    int status;  // -1: ended by SIGSEGV
    bool left_behind;
  };
  // On threads the crash ends the run and the marker stays.
  Invocation crash = isolated(app({"--exact", "crash::null_dereference"}, "fixture_crashes"), "thread");
  crash.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
  crash.env["TSAN_OPTIONS"] = "handle_segv=0";
  const Case cases[] = {
      // The marker test fails unless the file exists while it runs.
      {app({"marker::"}, "fixture_engine"), 0, false},
      {app({}, "app_tests_fail_refresh"), 101, false},
      {app({"--list"}), 0, false},
      {crash, -1, true},
  };
  for (Case c : cases) {
    ::unlink(marker.c_str());
    c.inv.env["TEST_PREMATURE_EXIT_FILE"] = marker;
    const Outcome r = run(c.inv);
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_EQ(r.signal, c.status < 0 ? SIGSEGV : 0);
    EXPECT_EQ(exists(marker), c.left_behind) << c.inv.program;
  }

  Invocation nowhere = app({});
  nowhere.env["TEST_PREMATURE_EXIT_FILE"] = "DIR/missing/premature";
  GoldenFile golden;
  golden.expect(nowhere, run(in_dir(nowhere, dir)));
}

// The marker is made where nothing stands, or an empty one an earlier run left is taken over;
// whatever else stands there is refused and left as it was. At the end the run removes only
// the file it made: not one a test put in its place.
TEST(EngineFiles, OnlyTheMarkerTheRunMadeIsRemoved) {
  const std::string dir = temp_dir();
  const std::string marker = dir + "/premature";
  const std::string target = dir + "/target";
  struct Case {
    const char* standing;  // what stands at the marker's path before the run
    const char* refused_as;  // nullptr: the run goes on
    bool (*make)(const std::string& path, const std::string& target);
    bool (*still_there)(const std::string& path, const std::string& target);
  };
  static const auto write_file = [](const std::string& path, const char* text) {
    std::ofstream(path, std::ios::binary) << text;
    return true;
  };
  static const auto holds = [](const std::string& path, const std::string& text) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && read_file(path) == text;
  };
  const Case cases[] = {
      {"nothing", nullptr, [](const std::string&, const std::string&) { return true; },
       [](const std::string& path, const std::string&) { return !exists(path); }},
      {"an empty file", nullptr, [](const std::string& path, const std::string&) { return write_file(path, ""); },
       [](const std::string& path, const std::string&) { return !exists(path); }},
      {"a file with text", "a file that is not empty",
       [](const std::string& path, const std::string&) { return write_file(path, "a log"); },
       [](const std::string& path, const std::string&) { return holds(path, "a log"); }},
      {"a directory", "a directory",
       [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700) == 0; },
       [](const std::string& path, const std::string&) { return ::rmdir(path.c_str()) == 0; }},
      {"a link to an empty file", "a symbolic link",
       [](const std::string& path, const std::string& to) {
         return write_file(to, "") && ::symlink(to.c_str(), path.c_str()) == 0;
       },
       [](const std::string& path, const std::string& to) {
         struct stat st {};
         return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && holds(to, "");
       }},
      {"a named pipe", "a named pipe",
       [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600) == 0; },
       [](const std::string& path, const std::string&) {
         struct stat st {};
         return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
       }},
      // A node of its own with the numbers of /dev/full (only root may make one).
      {"a character device", "a character device",
       [](const std::string& path, const std::string&) {
         return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
       },
       [](const std::string& path, const std::string&) {
         struct stat st {};
         return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standing);
    ::unlink(marker.c_str());
    ::rmdir(marker.c_str());
    ::unlink(target.c_str());
    if (!c.make(marker, target)) {
      ASSERT_EQ(std::string(c.standing), "a character device") << std::strerror(errno);
      continue;  // not root: no device to stand there
    }
    Invocation inv = app({"marker::premature_exit_file_exists_meanwhile"}, "fixture_engine");
    inv.env["TEST_PREMATURE_EXIT_FILE"] = marker;
    const Outcome r = run(inv);
    if (c.refused_as == nullptr) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exit_code, 101);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: TEST_PREMATURE_EXIT_FILE names " + marker + ", " + c.refused_as +
                           ": the run makes that file where nothing stands, or takes over an empty one "
                           "an earlier run left, and removes it at its end\n");
    }
    EXPECT_TRUE(c.still_there(marker, target));
  }

  ::unlink(marker.c_str());
  Invocation replaced = app({"marker::replaces_the_marker"}, "fixture_engine");
  replaced.env["TEST_PREMATURE_EXIT_FILE"] = marker;
  replaced.env["FIXTURE_REPLACE_MARKER"] = "1";
  const Outcome r = run(replaced);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(marker), "someone else's");
  ::unlink(marker.c_str());
  ::unlink(target.c_str());
  ::rmdir(dir.c_str());
}

// Relative paths are the start directory's, wherever a test moves the process.
TEST(EngineFiles, RelativePathsStayInTheStartDirectory) {
  const std::string dir = temp_dir();
  ASSERT_EQ(::mkdir((dir + "/elsewhere").c_str(), 0700), 0);
  // Where the test moves to, a file of the marker's name is someone else's.
  {
    std::ofstream decoy(dir + "/elsewhere/premature", std::ios::binary);
    decoy << "not the runner's";
  }
  // Shard 0 of 1 keeps the selected test while making the status file apply, so one run covers all
  // four output paths.
  Invocation inv = sharded(
      app({"--exact", "marker::changes_directory", "--logfile", "log.txt"}, "fixture_engine"), 0, 1);
  inv.cwd = dir;
  inv.env["FIXTURE_CHDIR"] = "elsewhere";
  inv.env["TEST_PREMATURE_EXIT_FILE"] = "premature";
  inv.env["TEST_SHARD_STATUS_FILE"] = "status";
  inv.env["XML_OUTPUT_FILE"] = "test.xml";
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated");
  // The marker is removed after the test has changed directory. Resolving "premature" only at that
  // moment would delete the decoy and leave the real marker, which these two checks tell apart.
  EXPECT_FALSE(exists(dir + "/premature"));
  EXPECT_EQ(read_file(dir + "/elsewhere/premature"), "not the runner's");
  for (const char* written : {"status", "test.xml", "log.txt"}) {
    EXPECT_TRUE(exists(dir + "/" + written)) << written;
    EXPECT_FALSE(exists(dir + "/elsewhere/" + written)) << written;
  }
}

TEST(EngineJunitFile, WrittenWhateverTheConsoleFormat) {
  const std::string OPT_CASE = "optimistic_update_tests.optimistic_update_helpers_exist_and_compile";
  const std::string DASH_CASE = "tests.dashboard_refresh_tests_ui_refresh_all_path";
  const std::string xml = temp_dir() + "/test.xml";
  // Each run with the cases a JUnit reader finds in the file.
  const std::pair<Invocation, std::string> cases[] = {
      {app({"--test-threads", "1"}), OPT_CASE + ":ok\n" + DASH_CASE + ":ok\n"},
      {app({"--test-threads", "1", "-q"}), OPT_CASE + ":ok\n" + DASH_CASE + ":ok\n"},
      {app({"--test-threads", "1"}, "app_tests_fail_refresh"), OPT_CASE + ":ok\n" + DASH_CASE + ":failure\n"},
      // A message of several lines.
      {app({"--test-threads", "1"}, "app_tests_no_record"), OPT_CASE + ":ok\n" + DASH_CASE + ":failure\n"},
      // Ignored tests are listed.
      {app({"--bench", "--test-threads", "1"}), OPT_CASE + ":skipped\n" + DASH_CASE + ":skipped\n"},
      {preview({"--format", "junit", "--test-threads", "1"}), OPT_CASE + ":ok\n" + DASH_CASE + ":ok\n"},
      {preview({"--format", "json", "--test-threads", "1"}), OPT_CASE + ":ok\n" + DASH_CASE + ":ok\n"},
      {sharded(app({}), 1, 2), DASH_CASE + ":ok\n"},
      {app({"nothing"}), ""},
  };
  GoldenFile golden;
  for (const auto& [shown, readable_cases] : cases) {
    // An existing file is emptied first.
    {
      // Longer leftovers would show as trailing x characters after the new document if the file
      // were overwritten without being truncated.
      std::ofstream f(xml, std::ios::binary | std::ios::trunc);
      f << std::string(5000, 'x');
    }
    Invocation inv = shown;
    inv.env["XML_OUTPUT_FILE"] = xml;
    golden.expect(describe(shown), run(inv));
    const std::string document = read_file(xml);
    // The file gets a golden entry of its own beside the console output's, and must be read after
    // the run above has written it.
    EXPECT_TRUE(golden.check(describe(shown) + ": XML_OUTPUT_FILE", document));
    EXPECT_TRUE(valid_junit(document, readable_cases));
  }

  // A listing writes none.
  ::unlink(xml.c_str());
  // The file was unlinked just before, so finding it now would mean the listing created it.
  Invocation listing = app({"--list"});
  listing.env["XML_OUTPUT_FILE"] = xml;
  EXPECT_EQ(run(listing).exit_code, 0);
  EXPECT_FALSE(exists(xml));
}

TEST(EngineJunitFile, UnwritableFileStopsTheRunBeforeAnyTest) {
  const std::string dir = temp_dir();
  GoldenFile golden;
  // The second is opened, but the declaration at run start cannot be written.
  for (const char* path : {"DIR/missing/test.xml", "/dev/full"}) {
    // Only the first path goes through in_dir's replacement; /dev/full opens normally and fails
    // each write for lack of space.
    Invocation inv = app({});
    inv.env["XML_OUTPUT_FILE"] = path;
    golden.expect(inv, run(in_dir(inv, dir)));
  }
}

TEST(EngineFilter, OneMoreNameFilter) {
  const std::pair<Invocation, std::string> cases[] = {
      {app({"--list"}), "dashboard"},
      {app({"--list", "optimistic"}), "dashboard"},
      {app({"--list", "--exact"}), "dashboard"},
      {app({"--list", "--exact"}), DASH},
      {app({"--list", "--skip", "tests::"}), "dashboard"},
      // Set but empty is no filter.
      {app({"--list", "optimistic"}), ""},
      {app({}), "dashboard"},
  };
  GoldenFile golden;
  // Copies each pair so that the filter can be added; the same invocation then both names the
  // golden entry and is run.
  for (auto [inv, filter] : cases) {
    inv.env["TESTBRIDGE_TEST_ONLY"] = filter;
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
