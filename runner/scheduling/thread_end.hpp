#pragma once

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

// Marks the calling thread as one that ends with its test (a thread per test). Its
// thread_local objects are then destroyed inside the test's boundary, where what their
// destructors print is the test's output and an exception one throws fails the test, instead
// of ending the process after the result has gone.
class ThreadOfOneTest {
 public:
  ThreadOfOneTest() noexcept;
  ~ThreadOfOneTest();
  ThreadOfOneTest(const ThreadOfOneTest&) = delete;
  ThreadOfOneTest& operator=(const ThreadOfOneTest&) = delete;
};

// On a ThreadOfOneTest thread, destroys its thread_local objects now; the text of the last
// exception a destructor threw, if any did. Elsewhere, or where the C library offers no way
// to, it does nothing: the objects go when the thread ends.
std::optional<std::string> destroy_thread_locals_of_test();

// For a reused worker about to end: destroys its thread_local objects, which its tests left,
// while an exception a destructor throws can still be caught. Such an exception belongs to no
// test any more; it is written to standard error and the run goes on.
void destroy_thread_locals_of_worker() noexcept;

}  // namespace testrun
