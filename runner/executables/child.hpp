#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/frameworks/framework.hpp"
#include "runner/processes/wire.hpp"
#include "runner/text/process_exit.hpp"

namespace testrun {

// The environment a test executable's process gets: this process's, without the settings that
// are the run's alone (the build engine's files and shards, whose documents this run writes),
// with `command`'s changes.
std::vector<std::string> child_environment(const FrameworkCommand& command);

// One process of a test executable, started without a shell (vfork and exec), in a process group of its own,
// its standard input empty and its standard output and error into one pipe, in the order
// written. Killed (its whole group) when it goes without having been waited for.
class ExecutableProcess {
 public:
  // Nothing when the system refused; errno says why. With `group`, the child's process group
  // is stored there before the child can run anything of its own, so that an ending of the run
  // that reads it at any moment can stop the child.
  static std::optional<ExecutableProcess> start(const std::string& path, const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment,
                                                std::atomic<pid_t>* group = nullptr);
  ExecutableProcess(ExecutableProcess&& other) noexcept;
  ExecutableProcess& operator=(ExecutableProcess&&) = delete;
  ~ExecutableProcess();

  pid_t pid() const noexcept { return pid_; }
  // The read end of its output; -1 once the output has ended and been closed.
  int output() const noexcept { return output_; }
  // Becomes readable when the process has ended, even while something it left holds the pipe.
  int exit_fd() const noexcept { return exit_->fd(); }
  // Reads what is there; false at the end of the output.
  bool read_some(std::string& into);
  void kill_group() noexcept;
  // Waits for the process and closes its output.
  ChildEnding wait();

 private:
  ExecutableProcess(pid_t pid, int output) noexcept;
  pid_t pid_ = -1;
  int output_ = -1;
  std::unique_ptr<ProcessExit> exit_;
  bool waited_ = false;
};

// What a process of a test executable wrote, all of it, and how it ended.
struct CapturedRun {
  std::string output;
  ChildEnding ending;
  bool timed_out = false;
  bool started = true;  // false when the system would not start it
  int start_error = 0;
};

// Runs `path` with `command` to its end, or to `limit` (then killed).
CapturedRun run_to_end(const std::string& path, const FrameworkCommand& command, std::chrono::milliseconds limit);

}  // namespace testrun
