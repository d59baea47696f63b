/*
 * Checks where text printed to the standard C++ streams ends up: in the buffer of the innermost
 * capture on the printing thread, or at the descriptor when there is none. The tests that print
 * install the capture first; those with a buffer then print inside a ScopedCapture and take the
 * text once that scope has ended. The streams and their buffers belong to the whole process, so a
 * change made by one test would reach the tests after it unless it is undone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/capture/capture.hpp"
#include "support/descriptors.hpp"

namespace {

using testrun::CaptureBuffer;
using testrun::ScopedCapture;

TEST(Capture, ThreadsPrintingAtOnceEachFillOnlyTheirOwnBuffer) {
  testrun::install_output_capture();
  constexpr int threads = 16;
  constexpr int lines = 2000;
  std::vector<std::unique_ptr<CaptureBuffer>> buffers;
  for (int i = 0; i < threads; ++i) buffers.push_back(std::make_unique<CaptureBuffer>());
  // Holds the threads until all have their capture in place, so that their printing overlaps;
  // otherwise early ones could finish before the last had started.
  std::barrier<> together(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // `t` is copied because the loop goes on changing it; what is taken by reference outlives the
    // threads, which are joined below.
    workers.emplace_back([&, t] {
      ScopedCapture capture(buffers[static_cast<std::size_t>(t)].get());
      together.arrive_and_wait();
      for (int i = 0; i < lines; ++i) {
        // Formatted, single characters and the three streams, all in one order.
        std::cout << "t" << t << " line " << i << '\n';
        // std::endl also flushes, which must neither split the text nor change its order in the
        // buffer.
        if (i % 100 == 0) std::cerr << "err " << i << std::endl;
        if (i % 500 == 0) std::clog << "log " << i << "\n";
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    std::string expected;
    for (int i = 0; i < lines; ++i) {
      expected += "t" + std::to_string(t) + " line " + std::to_string(i) + "\n";
      if (i % 100 == 0) expected += "err " + std::to_string(i) + "\n";
      if (i % 500 == 0) expected += "log " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(buffers[static_cast<std::size_t>(t)]->take(), expected) << "thread " << t;
  }
}

TEST(Capture, LargeWritesArriveWhole) {
  testrun::install_output_capture();
  CaptureBuffer buffer;
  std::string block;
  for (int i = 0; i < 1 << 16; ++i) block += static_cast<char>('a' + i % 26);
  {
    ScopedCapture capture(&buffer);
    for (int i = 0; i < 256; ++i) std::cout << block;  // 16 MiB
  }
  const std::string all = buffer.take();
  // 65536 * 256 = 16777216 bytes. A shorter text must stop the test here, since the subtraction
  // below could wrap around.
  ASSERT_EQ(all.size(), block.size() * 256);
  EXPECT_EQ(all.compare(all.size() - block.size(), block.size(), block), 0);
  // Taking the text also empties the buffer.
  EXPECT_EQ(buffer.take(), "");
}

TEST(Capture, CapturesNestAndRestore) {
  CaptureBuffer outer, inner;
  EXPECT_EQ(testrun::current_capture(), nullptr);
  {
    ScopedCapture a(&outer);
    {
      ScopedCapture b(&inner);
      EXPECT_EQ(testrun::current_capture(), &inner);
    }
    // The end of the inner scope brings back the outer buffer, not the state without capture.
    EXPECT_EQ(testrun::current_capture(), &outer);
  }
  EXPECT_EQ(testrun::current_capture(), nullptr);
}

TEST(Capture, WithoutCaptureOutputReachesTheDescriptorAtOnce) {
  testrun::install_output_capture();
  std::string seen;
  {
    const testrun::test_support::CapturedDescriptor out(1);
    ASSERT_TRUE(out.ok());
    std::cout << "no flush needed";
    // Read inside the scope, because the temporary file is removed at its end. The comparison
    // waits until after the scope, so that a failure message goes to the real standard output.
    seen = out.text();
  }
  EXPECT_EQ(seen, "no flush needed");
  EXPECT_TRUE(std::cout.good());
}

// What a test may do to the standard streams: unsynchronise them from C stdio, or leave a
// redirect behind whose buffer dies with it. Output after either still reaches the capture.
TEST(Capture, StreamsStayCapturedWhateverATestDidToThem) {
  testrun::install_output_capture();
  CaptureBuffer buffer;
  {
    ScopedCapture capture(&buffer);
    std::ios::sync_with_stdio(false);
    // Printed before any restoring, so unsynchronising alone must not lose the capture.
    std::cout << "after unsync ";
    auto left_behind = std::make_unique<std::ostringstream>();
    std::cout.rdbuf(left_behind->rdbuf());
    std::cerr.rdbuf(left_behind->rdbuf());
    // Both streams now point at a destroyed buffer; nothing may print until the capture is
    // restored on the next line.
    left_behind.reset();
    testrun::restore_output_capture();
    std::cout << "after redirect ";
    std::cerr << "on cerr";
  }
  EXPECT_EQ(buffer.take(), "after unsync after redirect on cerr");
}

}  // namespace
