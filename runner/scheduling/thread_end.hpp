#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runner/records/run_records.hpp"

namespace testrun {

// Where the result of the test on the calling thread goes should the test end the thread
// (pthread_exit, pthread_cancel). The unwinding that ends a thread cannot be stopped, so the
// test boundary sends the result through this on its way out.
class ThreadEndDelivery {
 public:
  using Deliver = std::function<void(FinishedTest&&)>;
  explicit ThreadEndDelivery(Deliver deliver) noexcept;
  ~ThreadEndDelivery();
  ThreadEndDelivery(const ThreadEndDelivery&) = delete;
  ThreadEndDelivery& operator=(const ThreadEndDelivery&) = delete;

  // Whether the calling thread may end during a test: the runner's own thread may not.
  static bool available() noexcept;
  // Through the innermost delivery of the calling thread, once.
  static void deliver(FinishedTest&& finished);

 private:
  Deliver deliver_;
  ThreadEndDelivery* outer_;
};

// In a catch (...) handler: whether the exception is no C++ one, which on glibc is the forced
// unwinding of pthread_exit or pthread_cancel. It must be rethrown. (Catching it by its type
// binds a reference to a null object, as the undefined-behaviour sanitizer reports.)
bool ending_thread() noexcept;

// Marks the calling thread as one that ends with its test (a thread per test, a test's own
// process): all of its thread_local objects are the test's.
class ThreadOfOneTest {
 public:
  ThreadOfOneTest() noexcept;
  ~ThreadOfOneTest();
  ThreadOfOneTest(const ThreadOfOneTest&) = delete;
  ThreadOfOneTest& operator=(const ThreadOfOneTest&) = delete;
};

// Marks the calling thread as a reused worker, which runs test after test.
class ReusedWorkerThread {
 public:
  ReusedWorkerThread() noexcept;
  ~ReusedWorkerThread();
  ReusedWorkerThread(const ReusedWorkerThread&) = delete;
  ReusedWorkerThread& operator=(const ReusedWorkerThread&) = delete;
};

// The thread_local objects a test makes on the calling thread, destroyed at the test's end
// inside its boundary: what their destructors print is the test's output, a check that fails
// there fails the test, and so does an exception one throws (declared noexcept(false)); one
// that is noexcept and throws ends the process through std::terminate, the test's crash.
// - On a ThreadOfOneTest thread: all of the thread's.
// - On a ReusedWorkerThread: all of the thread's, when the test made any. An object that went
//   is never made again on its thread, so the worker must then make way for a new one
//   (thread_locals_destroyed()).
// - Elsewhere (the runner's own thread), none: they go when the process ends.
// Where the C library offers no way to destroy them early, none either: they go with the thread.
class TestThreadLocals {
 public:
  TestThreadLocals() noexcept;  // before the test starts
  // The messages of the failures their destructors raised, one after the other; nothing when
  // none failed. An exception that is no failure of the runner gets a notice at `desc`.
  std::optional<std::string> destroy(const TestDescriptor& desc) const;

 private:
  std::uint64_t made_before_;
};

// Whether a test destroyed the calling reused worker's thread_local objects.
bool thread_locals_destroyed() noexcept;

// For a reused worker about to end: destroys the thread_local objects its tests left (those
// made by code the runner's count does not see, in a shared library of its own), while an
// exception a destructor throws can still be caught. Such an exception belongs to no test any
// more; it is written to standard error and the run goes on.
void destroy_thread_locals_of_worker() noexcept;

}  // namespace testrun
