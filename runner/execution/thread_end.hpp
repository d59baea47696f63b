#pragma once

#include <functional>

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

}  // namespace testrun
