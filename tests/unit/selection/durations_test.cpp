#include "runner/selection/durations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/doubles.hpp"

namespace testrun {
namespace {

using std::chrono::nanoseconds;
using test_support::ScratchPath;

Durations durations_of(std::vector<std::pair<std::string, long long>> records) {
  Durations durations;
  for (auto& [name, ns] : records) durations.record(std::move(name), nanoseconds(ns));
  return durations;
}

// Names with the four escaped bytes, and bytes that are not, come back whole.
TEST(DurationsText, NamesComeBackWholeThroughTheText) {
  const Durations durations = durations_of({{"plain::a", 5},
                                            {"tab\there", 0},
                                            {"lines\nand\rreturns", 7},
                                            {"back\\slash\\t", 9'000'000'000'000},
                                            {"blanks, quotes \" and é", 1}});
  const std::string text = durations.text();
  EXPECT_EQ(text,
            "back\\\\slash\\\\t\t9000000000000\n"
            "blanks, quotes \" and é\t1\n"
            "lines\\nand\\rreturns\t7\n"
            "plain::a\t5\n"
            "tab\\there\t0\n");
  EXPECT_EQ(parse_durations(text), (std::variant<Durations, DurationsProblem>(durations)));
}

TEST(DurationsText, TheLaterLineWinsAndAMalformedLineSpoilsTheWhole) {
  EXPECT_EQ(parse_durations(""), (std::variant<Durations, DurationsProblem>(Durations())));
  EXPECT_EQ(parse_durations("a\t1\nb\t2\na\t3"),
            (std::variant<Durations, DurationsProblem>(durations_of({{"a", 3}, {"b", 2}}))));
  struct Case {
    std::string text;
    std::size_t line;
  };
  const Case cases[] = {
      {"a 1\n", 1},        {"a\t1\n\n", 2},      {"a\t\n", 1},        {"a\t-1\n", 1},
      {"a\t+1\n", 1},      {"a\t1 \n", 1},       {"a\t1\r\n", 1},     {"a\t1\tb\n", 1},
      {"ok\t1\nb\\x\t1\n", 2}, {"trailing\\\t1\n", 1}, {"a\t99999999999999999999\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_durations(c.text),
              (std::variant<Durations, DurationsProblem>(DurationsProblem{
                  "line " + std::to_string(c.line) + " is not a test's name, a tab and its nanoseconds"})));
  }
}

TEST(DurationsFile, MergesIntoWhatIsThereAndLeavesNoOtherFile) {
  const ScratchPath file("durations-merge");
  // None yet: nothing recorded, and the first update makes the file.
  EXPECT_EQ(read_durations_file(file.str()), (std::variant<Durations, DurationsProblem>(Durations())));
  EXPECT_EQ(update_durations_file(file.str(), durations_of({{"a", 1}, {"b", 2}})), std::nullopt);
  EXPECT_EQ(file.contents(), "a\t1\nb\t2\n");
  // Tests not run this time keep their records.
  EXPECT_EQ(update_durations_file(file.str(), durations_of({{"b", 20}, {"c", 30}})), std::nullopt);
  EXPECT_EQ(file.contents(), "a\t1\nb\t20\nc\t30\n");
  EXPECT_EQ(read_durations_file(file.str()),
            (std::variant<Durations, DurationsProblem>(durations_of({{"a", 1}, {"b", 20}, {"c", 30}}))));
  const std::filesystem::path dir = std::filesystem::path(file.str()).parent_path();
  const std::string stem = std::filesystem::path(file.str()).filename().string();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == stem || name.rfind(stem, 0) != 0) << name << " is left behind";
  }
}

// Runs that end at once merge one after the other: none puts back a file without the records
// another has just written.
TEST(DurationsFile, UpdatesAtOnceKeepEveryRecord) {
  const ScratchPath file("durations-at-once");
  constexpr int writers = 8, each = 25;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < each; ++i) {
        const std::string name = "w" + std::to_string(w) + "::t" + std::to_string(i);
        EXPECT_EQ(update_durations_file(file.str(), durations_of({{name, i}})), std::nullopt);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const auto read = read_durations_file(file.str());
  ASSERT_TRUE(std::holds_alternative<Durations>(read));
  const std::string text = std::get<Durations>(read).text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), writers * each);
}

// A file the runner cannot take as durations may be anything: it is never written over.
TEST(DurationsFile, AFileThatIsNotDurationsIsLeftAsItIs) {
  const ScratchPath file("durations-foreign");
  file.write("int main() {}\n");
  EXPECT_EQ(read_durations_file(file.str()),
            (std::variant<Durations, DurationsProblem>(DurationsProblem{
                file.str() + ": line 1 is not a test's name, a tab and its nanoseconds"})));
  EXPECT_EQ(update_durations_file(file.str(), durations_of({{"a", 1}})),
            (DurationsProblem{"not written, since " + file.str() +
                              ": line 1 is not a test's name, a tab and its nanoseconds"}));
  EXPECT_EQ(file.contents(), "int main() {}\n");
}

// Only a regular file is read or replaced: a pipe would hold the run, and the rename would put a
// file in place of a link or a device.
TEST(DurationsFile, WhatIsNoRegularFileIsNeitherReadNorReplaced) {
  const ScratchPath file("durations-pipe");
  ASSERT_EQ(::mkfifo(file.str().c_str(), 0600), 0);
  const DurationsProblem refused{file.str() + " is not a regular file"};
  EXPECT_EQ(read_durations_file(file.str()), (std::variant<Durations, DurationsProblem>(refused)));
  EXPECT_EQ(update_durations_file(file.str(), durations_of({{"a", 1}})),
            (DurationsProblem{"not written, since " + refused.text}));
  struct stat there {};
  ASSERT_EQ(::lstat(file.str().c_str(), &there), 0);
  EXPECT_TRUE(S_ISFIFO(there.st_mode));
}

// The records go to a file of their own first: when that cannot be made, the old records stay
// whole. (The runner's own file beside it is taken here by a directory of that name.)
TEST(DurationsFile, AFailedWriteKeepsTheOldRecords) {
  const ScratchPath file("durations-kept");
  ASSERT_EQ(update_durations_file(file.str(), durations_of({{"a", 1}})), std::nullopt);
  const std::string beside = file.str() + ".tmp." + std::to_string(::getpid());
  std::filesystem::create_directory(beside);
  const std::optional<DurationsProblem> problem =
      update_durations_file(file.str(), durations_of({{"a", 2}}));
  std::filesystem::remove(beside);
  EXPECT_EQ(problem, (DurationsProblem{"cannot write " + file.str() + ": Is a directory"}));
  EXPECT_EQ(file.contents(), "a\t1\n");
}

}  // namespace
}  // namespace testrun
