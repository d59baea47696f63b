// The floor of one thread per test: start and join COUNT threads that do nothing, at most
// THREADS at a time, each with a STACK-byte stack, the way the runner's workers are started
// and collected (the finishing thread hands its number to the main thread through a locked
// queue; the main thread joins the one it heard from and starts the next).
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace {

struct Finished {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::size_t> queue;
};

struct Task {
  Finished* finished;
  std::size_t slot;
};

void* worker(void* argument) {
  const Task task = *static_cast<Task*>(argument);
  {
    std::lock_guard<std::mutex> lock(task.finished->mutex);
    task.finished->queue.push_back(task.slot);
  }
  task.finished->arrived.notify_one();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s COUNT THREADS STACK\n", argv[0]);
    return 2;
  }
  const std::size_t count = std::strtoull(argv[1], nullptr, 10);
  const std::size_t threads = std::max<std::size_t>(1, std::strtoull(argv[2], nullptr, 10));
  const std::size_t stack = std::max<std::size_t>(std::strtoull(argv[3], nullptr, 10), PTHREAD_STACK_MIN);

  Finished finished;
  std::vector<pthread_t> handles(threads);
  std::vector<Task> tasks(threads);
  std::vector<std::size_t> free_slots;
  for (std::size_t s = threads; s > 0; --s) free_slots.push_back(s - 1);

  std::size_t started = 0;
  std::size_t running = 0;
  while (started < count || running > 0) {
    while (running < threads && started < count) {
      const std::size_t slot = free_slots.back();
      free_slots.pop_back();
      tasks[slot] = Task{&finished, slot};
      pthread_attr_t attributes;
      pthread_attr_init(&attributes);
      pthread_attr_setstacksize(&attributes, stack);
      const int refused = pthread_create(&handles[slot], &attributes, &worker, &tasks[slot]);
      pthread_attr_destroy(&attributes);
      if (refused != 0) {
        std::fprintf(stderr, "pthread_create failed: %d\n", refused);
        return 1;
      }
      ++started;
      ++running;
    }
    std::size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(finished.mutex);
      finished.arrived.wait(lock, [&] { return !finished.queue.empty(); });
      slot = finished.queue.front();
      finished.queue.pop_front();
    }
    pthread_join(handles[slot], nullptr);
    free_slots.push_back(slot);
    --running;
  }
  return 0;
}
