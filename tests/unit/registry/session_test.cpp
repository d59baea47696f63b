/*
 * Checks the per-test session: how its temporary directory is named, placed, created and removed,
 * and how skips and properties are kept. The fixture gives each directory test a fresh base
 * folder, and TMPDIR is pointed at it so that anything left behind can be seen. Some tests drive a
 * TestSession directly; others use the free functions, which work on whichever session a Scope has
 * made current. finish() ends the directory's life, so asking for one afterwards is a failure.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "runner/registry/session.hpp"
#include "support/process.hpp"

namespace {

using testrun::TestSession;
using testrun::test_support::failure_of;
using testrun::test_support::ScopedEnv;

// A run of characters outside letters, digits, dot, dash and underscore becomes one underscore:
// `::` gives one, and so do the two UTF-8 bytes of `ü`. Slashes go the same way, so the stem stays
// a single path component.
TEST(TempDirStem, TestNamesBecomeOneSafeFileName) {
  const struct {
    const char* name;
    const char* stem;
  } cases[] = {
      {"plain", "plain"},
      {"module::inner::test", "module_inner_test"},
      {"table::row::3", "table_row_3"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"with space/and\ttab", "with_space_and_tab"},
      {"ünï", "_n_"},
      {"keeps-dash_and.dot", "keeps-dash_and.dot"},
  };
  for (const auto& c : cases) EXPECT_EQ(testrun::temp_dir_stem(c.name), c.stem) << c.name;
  // Long names are cut to 100 characters.
  EXPECT_EQ(testrun::temp_dir_stem(std::string(300, 'a')).size(), 100u);
}

// An empty TMPDIR counts as unset, and trailing slashes are dropped.
TEST(TempBaseDirectory, TmpdirWhenSetElseTmp) {
  const struct {
    std::optional<std::string> tmpdir;
    const char* base;
  } cases[] = {{std::nullopt, "/tmp"}, {"", "/tmp"}, {"/var/scratch", "/var/scratch"}, {"/var/scratch//", "/var/scratch"}};
  for (const auto& c : cases) {
    const ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(testrun::temp_base_directory(), c.base) << c.tmpdir.value_or("(unset)");
  }
  // A relative one is taken against the working directory of the moment, so that the path still
  // names the directory once the test has changed it.
  const std::string here = std::filesystem::current_path().string();
  // The expected paths are normalised too: `./scratch/` loses its dot and slash, and `.` becomes
  // the working directory itself.
  for (const auto& [tmpdir, base] : {std::pair{"scratch", here + "/scratch"}, std::pair{"./scratch/", here + "/scratch"},
                                     std::pair{".", here}}) {
    const ScopedEnv env("TMPDIR", tmpdir);
    EXPECT_EQ(testrun::temp_base_directory(), base) << tmpdir;
  }
}

class SessionDirectory : public ::testing::Test {
 protected:
  SessionDirectory() {
    // mkdtemp() writes the final name over the six X's, so it needs a writable buffer and not a
    // literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "session-XXXXXX").string();
    base_ = ::mkdtemp(tmpl.data());
  }
  ~SessionDirectory() override { std::filesystem::remove_all(base_); }

  bool left_empty() const { return std::filesystem::is_empty(base_); }

  std::string base_;
};

TEST_F(SessionDirectory, MadeOnceEmptyThenRemovedWithItsContentsOrKept) {
  for (const bool keep : {false, true}) {
    const ScopedEnv env("TMPDIR", base_);
    const std::string name = "suite::test";
    TestSession session(name);
    // Holds with `keep` set as well: the directory is made on the first temp_dir() call, not with
    // the session.
    EXPECT_EQ(session.finish(keep), std::nullopt) << "a test that asked for none leaves none";

    TestSession asking(name);
    const std::string dir = asking.temp_dir({});
    // Equal addresses show that repeated calls return a reference to one stored path.
    EXPECT_EQ(&asking.temp_dir({}), &asking.temp_dir({}));
    EXPECT_EQ(asking.temp_dir({}), dir);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(std::filesystem::path(dir).parent_path(), base_);
    EXPECT_TRUE(std::filesystem::path(dir).filename().string().starts_with("testrun-suite_test-"));
    // Nested content makes sure that the removal is recursive.
    std::filesystem::create_directories(dir + "/nested/deeper");
    std::ofstream(dir + "/nested/deeper/file") << "x";

    // The path is returned even when the directory has just been removed; `keep` decides only
    // whether it still exists.
    EXPECT_EQ(asking.finish(keep), dir);
    EXPECT_EQ(std::filesystem::exists(dir), keep);
    TESTRUN_SKIP_IF_FAILURE_ABORTS();
    EXPECT_EQ(failure_of([&] { asking.temp_dir({}); }), "testrun::temp_dir() called after the test ended");
    // Clears the kept directory so that the final emptiness check holds; when it is already gone
    // this does nothing.
    std::filesystem::remove_all(dir);
  }
  EXPECT_TRUE(left_empty());
}

// Folders and files the test made read-only (or unreadable) go too. Root may remove them
// whatever their modes, so as root the session runs in a child that is another user.
TEST_F(SessionDirectory, ReadOnlyFoldersGoWithTheRest) {
  constexpr uid_t nobody = 65534;
  if (::getuid() == 0) {
    // The base folder was made by root, so it is handed to the child's user, who could not create
    // anything in it otherwise.
    ASSERT_EQ(::chown(base_.c_str(), nobody, nobody), 0);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after giving up root the process may no longer change
    // it. Exit codes 2 and 3 mark failed preparation, apart from 1 for a directory left behind.
    if (::getuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
    const ScopedEnv env("TMPDIR", base_);
    TestSession session("t");
    const std::string dir = session.temp_dir({});
    std::filesystem::create_directories(dir + "/read_only/deeper");
    std::ofstream(dir + "/read_only/deeper/file") << "x";
    std::filesystem::create_directories(dir + "/unreadable/inside");
    // Mode 0500 takes away write permission, without which entries of a folder cannot be deleted,
    // and mode 0 also prevents listing or entering it. The empty path is the session's directory
    // itself.
    for (const auto& [path, mode] : {std::pair{"/read_only/deeper/file", 0400}, {"/read_only/deeper", 0500},
                                     {"/read_only", 0500}, {"/unreadable", 0}, {"", 0500}}) {
      if (::chmod((dir + path).c_str(), static_cast<mode_t>(mode)) != 0) ::_exit(3);
    }
    // The child then leaves through _exit(), so it runs neither the fixture's destructor nor the
    // remaining tests; the parent does both.
    session.finish(false);
    ::_exit(std::filesystem::exists(dir) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this is checked before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the directory was left behind";
  EXPECT_TRUE(left_empty());
}

TEST_F(SessionDirectory, ADirectoryThatCannotBeMadeIsAFailure) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  // The parent folder does not exist and is not created on demand, so the system's error text ends
  // the message.
  const ScopedEnv env("TMPDIR", base_ + "/missing");
  TestSession session("t");
  EXPECT_EQ(failure_of([&] { session.temp_dir({}); }),
            "testrun::temp_dir() could not make a directory in " + base_ + "/missing: No such file or directory");
}

TEST(Session, FirstSkipCountsAndCallsOutsideATestFail) {
  TestSession session("t");
  EXPECT_EQ(session.skipped(), std::nullopt);
  session.request_skip("first");
  // The later request carries no reason, and the first one's must survive it.
  session.request_skip(std::nullopt);
  ASSERT_TRUE(session.skipped());
  EXPECT_EQ(session.skipped()->reason, "first");

  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  // The two calls below test the case without a session only if none is current on entry.
  ASSERT_EQ(TestSession::current(), nullptr);
  EXPECT_EQ(failure_of([] { testrun::skip("why"); }), "testrun::skip() called outside a running test");
  EXPECT_EQ(failure_of([] { testrun::temp_dir(); }), "testrun::temp_dir() called outside a running test");
  {
    const TestSession::Scope in(session);
    EXPECT_EQ(TestSession::current(), &session);
    // Inside a test a skip leaves the body by an exception of its own type, distinct from the
    // Failure thrown outside one.
    EXPECT_THROW(testrun::skip(), testrun::detail::SkipRequest);
  }
  EXPECT_EQ(TestSession::current(), nullptr);
}

}  // namespace

// A name recorded again keeps its place with the new value; outside a test nothing is recorded.
TEST(Session, PropertiesKeepTheirFirstPlaceAndTheirLastValue) {
  TestSession session("t");
  EXPECT_FALSE(testrun::record_property("outside", "a test"));
  {
    const TestSession::Scope in(session);
    EXPECT_TRUE(testrun::record_property("key", "first"));
    EXPECT_TRUE(testrun::record_property("count", "3"));
    EXPECT_TRUE(testrun::record_property("key", "last"));
  }
  // `key` stays first with its second value, and `outside` is missing because that call returned
  // false. The properties belong to the session, so they can be read after the scope has ended.
  const std::vector<testrun::TestProperty> expected = {{"key", "last"}, {"count", "3"}};
  EXPECT_EQ(session.properties(), expected);
}
