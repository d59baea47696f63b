#include "runner/executables/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace testrun {
namespace {

// The run writes these documents and takes these shards itself.
constexpr std::string_view run_settings[] = {
    "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE", "TEST_TOTAL_SHARDS",
    "TEST_SHARD_INDEX", "TESTBRIDGE_TEST_ONLY"};

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> child_environment(const FrameworkCommand& command) {
  const auto dropped = [&](std::string_view name) {
    if (std::find(std::begin(run_settings), std::end(run_settings), name) != std::end(run_settings)) return true;
    for (const std::string& unset : command.unset_environment) {
      if (unset == name) return true;
    }
    for (const auto& [set, value] : command.set_environment) {
      if (set == name) return true;
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!dropped(name_of(*entry))) environment.emplace_back(*entry);
  }
  for (const auto& [name, value] : command.set_environment) environment.push_back(name + "=" + value);
  return environment;
}

std::optional<ExecutableProcess> ExecutableProcess::start(const std::string& path,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // Its own group, so that a limit or the run's end stops all it started; the signals this
  // process blocks or handles are its own.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int refused = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (refused != 0) {
    ::close(pipe_ends[0]);
    errno = refused;
    return std::nullopt;
  }
  return ExecutableProcess(pid, pipe_ends[0]);
}

ExecutableProcess::ExecutableProcess(pid_t pid, int output) noexcept
    : pid_(pid), output_(output), exit_(std::make_unique<ProcessExit>(pid)) {}

ExecutableProcess::ExecutableProcess(ExecutableProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      exit_(std::move(other.exit_)),
      waited_(std::exchange(other.waited_, true)) {}

ExecutableProcess::~ExecutableProcess() {
  if (pid_ > 0 && !waited_) {
    kill_group();
    static_cast<void>(wait());
  }
  if (output_ >= 0) ::close(output_);
}

bool ExecutableProcess::read_some(std::string& into) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

void ExecutableProcess::kill_group() noexcept {
  if (pid_ > 0 && !waited_) ::kill(-pid_, SIGKILL);
}

ChildEnding ExecutableProcess::wait() {
  ChildEnding ending;
  if (waited_ || pid_ <= 0) return ending;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  // What it left running in its group has no one left to read its output.
  ::kill(-pid_, SIGKILL);
  if (WIFSIGNALED(status)) {
    ending.signalled = true;
    ending.code = WTERMSIG(status);
  } else {
    ending.code = WEXITSTATUS(status);
  }
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
  return ending;
}

CapturedRun run_to_end(const std::string& path, const FrameworkCommand& command, std::chrono::milliseconds limit) {
  CapturedRun run;
  std::optional<ExecutableProcess> process = ExecutableProcess::start(path, command.arguments, child_environment(command));
  if (!process) {
    run.started = false;
    run.start_error = errno;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool open = true;
  while (open) {
    pollfd watched[2] = {{process->output(), POLLIN, 0}, {process->exit_fd(), POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      process->kill_group();
      break;
    }
    const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (ready < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) open = process->read_some(run.output);
    if (open && watched[1].revents != 0) {
      // Ended: what is in the pipe now is all of its own.
      while (readable_now(process->output()) && process->read_some(run.output)) {
      }
      break;
    }
  }
  run.ending = process->wait();
  return run;
}

}  // namespace testrun
