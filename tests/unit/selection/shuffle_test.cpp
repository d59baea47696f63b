/*
 * Pins the seeded shuffle and the hashes beside it to fixed values, so that a seed printed by one
 * run can repeat its order in another. run_list turns names into numbered cases, shuffle_run_list
 * reorders them in place, and names_in reads the names back for comparison. The hash tests compare
 * names_hash and siphash13 with worked numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runner/selection/selection.hpp"
#include "support/doubles.hpp"

namespace testrun {
namespace {

using test_support::dashboard_name;
using test_support::make_test;
using test_support::optimistic_name;

using Names = std::vector<std::string>;

// The index is the position before any shuffle, which lets a test find the original name later.
std::vector<IndexedCase> run_list(const Names& names) {
  std::vector<IndexedCase> list;
  for (std::size_t i = 0; i < names.size(); ++i) list.push_back({i, make_test(names[i])});
  return list;
}

Names names_in(const std::vector<IndexedCase>& list) {
  Names names;
  for (const IndexedCase& c : list) names.push_back(c.test.desc.name);
  return names;
}

TEST(NamesHash, WorkedValues) {
  EXPECT_EQ(names_hash(run_list({optimistic_name, dashboard_name})), 0x47115260EEFB8CEFu);
  EXPECT_EQ(names_hash(run_list({"a", "b", "c"})), 0x75FA43F023E10E23u);
  // Order is part of the hash.
  EXPECT_NE(names_hash(run_list({"b", "a", "c"})), 0x75FA43F023E10E23u);
}

TEST(ShuffleRunList, SeedsGiveTheWorkedOrders) {
  struct Case {
    Names names;
    std::uint64_t seed;
    Names order;
  };
  const Names app = {optimistic_name, dashboard_name};
  const Names app_swapped = {dashboard_name, optimistic_name};
  // With two names, seeds 0 to 3 swap them and seed 4 keeps them, so an unchanged order is a valid
  // result. Lists of one or no entry come back as they were, even for the largest seed.
  const Case cases[] = {
      {app, 0, app_swapped},
      {app, 1, app_swapped},
      {app, 2, app_swapped},
      {app, 3, app_swapped},
      {app, 4, app},
      {{"a", "b", "c"}, 0, {"c", "b", "a"}},
      {{"a", "b", "c"}, 1, {"b", "c", "a"}},
      {{"a", "b", "c"}, 2, {"b", "a", "c"}},
      {{"only"}, 0, {"only"}},
      {{"only"}, 99, {"only"}},
      {{"only"}, UINT64_MAX, {"only"}},
      {{}, 5, {}},
  };
  for (const Case& c : cases) {
    // The rows have no label, so the seed and the number of names identify a failing one.
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << ", " << c.names.size() << " names");
    std::vector<IndexedCase> list = run_list(c.names);
    shuffle_run_list(c.seed, list);
    EXPECT_EQ(names_in(list), c.order);
  }
}

TEST(ShuffleRunList, SameSeedSameOrderAndIndicesTravel) {
  const Names names = {"m::a", "m::b", "m::c", "m::d", "m::e", "m::f", "m::g"};
  std::vector<IndexedCase> first = run_list(names);
  std::vector<IndexedCase> second = run_list(names);
  shuffle_run_list(0xDEADBEEF, first);
  shuffle_run_list(0xDEADBEEF, second);
  EXPECT_EQ(names_in(first), names_in(second));
  // Without this check, a shuffle that did nothing would satisfy the comparison above.
  EXPECT_NE(names_in(first), names);
  // Index and name must move as one: the index still has to lead to the same name in the original
  // list.
  for (const IndexedCase& c : first) EXPECT_EQ(names[c.index], c.test.desc.name);
}

// Independently computed SipHash-1-3 values with a zero key, for the bytes 0, 1, ..., n - 1;
// the lengths cover every tail size and more than one whole word.
TEST(SipHash13, ZeroKeyValues) {
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  // The hash takes 8-byte words: 1 to 7 are tails alone, 8 is one word without a tail, 9 a word
  // and one byte, and 63 seven words and seven bytes.
  const Case cases[] = {
      {1, 0x68A914128E01E473},  {2, 0x010BAC45C41E3669},  {3, 0x4D4C9A4A8EF6E0AD},
      {4, 0x7CC43F98813E4DBD},  {5, 0x5ABE2169DFF36275},  {6, 0xE3C25F87624F1CDB},
      {7, 0x2F098AB0C751325A},  {8, 0xEAD411E67EBE2EEA},  {9, 0x75927F9D95124362},
      {15, 0xF30EB725BB91C9EA}, {16, 0x8972188433A5C5B7}, {17, 0x4883C49A2C009C1D},
      {63, 0x385D3E39E5F37359},
  };
  for (const Case& c : cases) {
    std::string bytes;
    // Length 3 gives the bytes 0, 1, 2. The first byte is a NUL, so the length must come from the
    // string object and not from a terminator.
    for (std::size_t i = 0; i < c.length; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash13(bytes), c.hash) << "length " << c.length;
  }
}

}  // namespace
}  // namespace testrun
