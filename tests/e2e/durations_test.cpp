// The durations file: shards balanced by the recorded times, the longest tests started first,
// and the file the run leaves behind.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The golden files name the file DIR/durations; the run uses `dir`'s.
Invocation with_durations(Invocation inv, std::size_t index, std::size_t count) {
  inv.env["TESTRUN_DURATIONS"] = "DIR/durations";
  if (count > 1) {
    inv.env["TEST_SHARD_INDEX"] = std::to_string(index);
    inv.env["TEST_TOTAL_SHARDS"] = std::to_string(count);
  }
  return inv;
}

Invocation in_dir(Invocation inv, const std::string& dir) {
  inv.env["TESTRUN_DURATIONS"] = dir + "/durations";
  return inv;
}

// The dashboard test was the long one: it has a shard of its own, although by position it would
// share the first; and a run starts it first. Each run begins from the same file.
TEST(Durations, ShardsAndStartOrderFollowTheRecords) {
  const std::string dir = temp_dir();
  const std::string recorded = "gone::a_test_no_longer_there\t999\n" + OPT + "\t10\n" + DASH +
                               "\t5000000000\n";
  const Invocation cases[] = {
      with_durations(app({"--list"}), 0, 2),
      with_durations(app({"--list"}), 1, 2),
      with_durations(app({}), 0, 2),
      with_durations(app({}), 1, 2),
      with_durations(app({"--test-threads", "1"}), 0, 1),
      // A seed's order is the seed's alone.
      with_durations(preview({"--test-threads", "1", "--shuffle-seed", "4"}), 0, 1),
  };
  GoldenFile golden;
  for (const Invocation& inv : cases) {
    write_file(dir + "/durations", recorded);
    golden.expect(inv, run(in_dir(inv, dir)));
  }
}

// A run merges its tests' times into the file and keeps the others' records; a listing writes
// nothing.
TEST(Durations, TheRunMergesItsTimesIntoTheFile) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/durations";
  write_file(path, "gone::a_test_no_longer_there\t999\n" + OPT + "\t10\n");
  EXPECT_EQ(run(in_dir(with_durations(app({"--list"}), 0, 1), dir)).exit_code, 0);
  EXPECT_EQ(read_file(path), "gone::a_test_no_longer_there\t999\n" + OPT + "\t10\n");

  const Outcome one = run(in_dir(with_durations(app({"dashboard"}), 0, 1), dir));
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_EQ(one.err, "");
  EXPECT_TRUE(matches(read_file(path), "gone::a_test_no_longer_there\t999\n" + OPT + "\t10\n" + DASH + "\t{TIME}\n"))
      << read_file(path);

  const Outcome failing = run(in_dir(with_durations(app({}, "app_tests_fail_refresh"), 0, 1), dir));
  EXPECT_EQ(failing.exit_code, 101);
  const std::string after = read_file(path);
  EXPECT_TRUE(matches(after, "gone::a_test_no_longer_there\t999\n" + OPT + "\t{TIME}\n" + DASH + "\t{TIME}\n")) << after;
  EXPECT_EQ(after.find(OPT + "\t10\n"), std::string::npos) << after;
}

// Whatever the file holds, it is never taken halfway nor written over: a run goes on as
// without it and says why, once as it starts and once where it would write.
TEST(Durations, AFileThatIsNotDurationsIsLeftOutAndLeftAlone) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/durations";
  const std::string foreign = DASH + "\t5000000000\nint main() { return 0; }\n";
  for (const auto& args : {std::vector<std::string>{"--list"}, std::vector<std::string>{}}) {
    write_file(path, foreign);
    Invocation inv = in_dir(with_durations(Invocation{.program = built("app_tests"), .args = args}, 0, 2), dir);
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 0);
    const std::string why = path + ": line 2 is not a test's name, a tab and its nanoseconds";
    std::string expected = "warning: TESTRUN_DURATIONS: " + why + "; shards and order are as without it\n";
    if (args.empty()) expected += "warning: TESTRUN_DURATIONS: not written, since " + why + "\n";
    EXPECT_EQ(r.err, expected);
    // The shard is the one by position.
    EXPECT_NE(r.out.find(OPT), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(DASH), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path), foreign);
  }
}

// The names of a terse listing.
std::vector<std::string> listed(const Outcome& r) {
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.rfind(": test")));
  return names;
}

// Three hundred tests, a third of them recorded with times of very different sizes: the
// shards stay disjoint and complete, and their recorded times differ by less than the longest.
TEST(Durations, ShardsOfManyTestsBalanceTheirTime) {
  const std::string dir = temp_dir();
  const Invocation list = app({"--list", "--format", "terse"}, "fixture_engine");
  const std::vector<std::string> all = listed(run(list));
  std::map<std::string, long long> times;
  std::string text;
  long long longest = 0;
  for (std::size_t i = 0; i < all.size(); i += 3) {
    const long long ns = static_cast<long long>((i * 7919) % 1000 + 1) * (i % 2 == 0 ? 1'000'000 : 1'000);
    times[all[i]] = ns;
    longest = std::max(longest, ns);
    text += all[i] + "\t" + std::to_string(ns) + "\n";
  }
  write_file(dir + "/durations", text);
  const std::size_t count = 4;
  std::vector<std::string> together;
  std::vector<long long> loads;
  for (std::size_t index = 0; index < count; ++index) {
    const std::vector<std::string> shard = listed(run(in_dir(with_durations(list, index, count), dir)));
    long long load = 0;
    for (const std::string& name : shard) load += times.count(name) ? times[name] : 0;
    loads.push_back(load);
    together.insert(together.end(), shard.begin(), shard.end());
  }
  std::sort(together.begin(), together.end());
  EXPECT_EQ(together, all);
  const auto [least, most] = std::minmax_element(loads.begin(), loads.end());
  EXPECT_LT(*most - *least, longest);
}

}  // namespace
}  // namespace e2e
