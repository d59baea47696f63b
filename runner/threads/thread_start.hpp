#pragma once

#include <pthread.h>

#include <cstddef>

#include "runner/scheduling/channel.hpp"
#include "runner/scheduling/test_boundary.hpp"

namespace testrun {

// A test on the runner's own thread: the thread keeps its name, and what the test changes of
// its state (thread_state.hpp) is put back afterwards, for the runner and for the next test
// there, which find it as it was before. Returns the result.
FinishedTest run_on_runner_thread(IndexedCase test, const WorkerConfig& config);

// A test on the calling thread, as when the system refuses a thread for now, as
// run_on_runner_thread does. Its result goes to `results`.
void run_here(IndexedCase test, const WorkerConfig& config, ResultChannel& results);

// This process's worker stack size: 2 MiB until the runner sets it from the environment at start.
void set_worker_stack_size(std::size_t size);
std::size_t worker_stack_size();

// pthread_create, or a stand-in that refuses.
using SpawnThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace testrun
