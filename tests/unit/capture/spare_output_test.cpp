// Blocks of output nobody reads again are kept, within bounds, for the next capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/capture/capture.hpp"
#include "runner/capture/spare_output.hpp"

namespace {

using testrun::CaptureBuffer;
using testrun::OutputBytes;
using testrun::SpareOutput;

OutputBytes block_of(std::size_t size) {
  OutputBytes bytes;
  EXPECT_TRUE(bytes.append(std::string(size, 'x')));
  return bytes;
}

TEST(SpareOutput, KeepsBlocksWithinItsBounds) {
  struct Case {
    const char* what;
    std::vector<std::size_t> given;  // sizes written into the blocks given, in order
    std::size_t taken;               // blocks that come back with room
  };
  const std::size_t largest = SpareOutput::largest_kept;
  const std::size_t count_to_fill = SpareOutput::most_kept / largest;
  const Case cases[] = {
      {"nothing given", {}, 0},
      {"an empty block holds no room", {0}, 0},
      {"small and mapped blocks", {100, 200 * 1024}, 2},
      {"a block too large goes back", {largest + 1}, 0},
      // Each of these blocks has exactly the largest room kept.
      {"the total stays bounded", std::vector<std::size_t>(count_to_fill + 1, largest / 2 + 1),
       count_to_fill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpareOutput spare;
    std::size_t room = 0;
    for (const std::size_t size : c.given) {
      OutputBytes block = block_of(size);
      if (block.capacity() <= largest) room += block.capacity();
      spare.give(std::move(block));
    }
    std::size_t taken = 0;
    std::size_t taken_room = 0;
    for (OutputBytes block = spare.take(); block.capacity() != 0; block = spare.take()) {
      EXPECT_TRUE(block.empty());
      ++taken;
      taken_room += block.capacity();
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_LE(taken_room, SpareOutput::most_kept);
    if (c.taken == c.given.size()) {
      EXPECT_EQ(taken_room, room);
    }
  }
}

// A reused block's earlier bytes never show up in the next test's output.
TEST(SpareOutput, ABufferMadeFromASpareStartsEmpty) {
  SpareOutput spare;
  spare.give(block_of(300 * 1024));
  OutputBytes room = spare.take();
  const std::size_t capacity = room.capacity();
  CaptureBuffer buffer(std::move(room));
  ASSERT_TRUE(buffer.append("next test\n"));
  OutputBytes out = buffer.close();
  EXPECT_EQ(out.view(), "next test\n");
  EXPECT_EQ(out.capacity(), capacity);
}

// A kept output does not hold on to the room of a chattier test before it.
TEST(SpareOutput, KeptBytesGetABlockOfAboutTheirSize) {
  struct Case {
    std::size_t room;  // bytes once written into the block
    std::size_t size;  // bytes it holds when kept
    bool refitted;
  };
  const Case cases[] = {
      {900 * 1024, 100, true},
      {900 * 1024, 0, true},
      {900 * 1024, 800 * 1024, false},
      {1000, 10, false},  // too small to be worth a copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.room) + " " + std::to_string(c.size));
    SpareOutput spare;
    OutputBytes block = block_of(c.room);
    block.clear();
    ASSERT_TRUE(block.append(std::string(c.size, 'k')));
    const std::size_t room = block.capacity();
    const OutputBytes kept = spare.fitted(std::move(block));
    EXPECT_EQ(kept.view(), std::string(c.size, 'k'));
    EXPECT_EQ(kept.capacity() < room, c.refitted);
    EXPECT_EQ(spare.take().capacity(), c.refitted ? room : 0);
  }
}

}  // namespace
