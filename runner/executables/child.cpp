/*
 * Starts a test executable as a child process and brings its output and its ending back to the
 * caller. ExecutableProcess::start prepares the argument and environment arrays, two close-on-exec
 * pipes and the list of signals to reset, then goes through vfork and exec; one pipe carries the
 * child's output, the other tells the parent whether exec failed. The object then owns the
 * output's read end and the duty to reap the child, which wait fulfils, called by the user or by
 * the destructor. run_to_end joins these steps in a poll loop with a deadline.
 */
#include "runner/executables/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace testrun {
namespace {

// The run writes these documents and takes these shards itself.
constexpr std::string_view run_settings[] = {
    "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE", "TEST_TOTAL_SHARDS",
    "TEST_SHARD_INDEX", "TESTBRIDGE_TEST_ONLY"};

// An entry without '=' counts as a name as a whole: find gives npos and substr then takes the full
// text.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// Inherited entries are dropped for names being set as well as for names being unset, so an
// inherited A=1 and a set A=2 leave just A=2 and the child never has to choose between them.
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

namespace {

// Everything the child needs, made before it exists: between vfork and exec it may only make
// system calls.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int input;   // /dev/null
  int output;  // the pipe's write end
  int error_report;  // where the child writes errno when exec fails
  std::atomic<pid_t>* group;
  int handled[NSIG];  // signals with a handler or ignored here, which the child resets
  int handled_count;
};

[[noreturn]] void become_child(const ChildPlan& plan) noexcept {
  ::setpgid(0, 0);
  // Into the parent's memory (vfork): from here on the run can end the child's group.
  if (plan.group != nullptr) plan.group->store(::getpid());
  // Exec resets caught signals by itself but leaves ignored ones ignored, so those need this loop.
  // Caught ones must be reset before the mask is opened below, or a handler of the parent could
  // run in the memory both still share.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int i = 0; i < plan.handled_count; ++i) ::sigaction(plan.handled[i], &default_action, nullptr);
  ::dup2(plan.input, STDIN_FILENO);
  ::dup2(plan.output, STDOUT_FILENO);
  ::dup2(plan.output, STDERR_FILENO);
  // The signal mask survives exec, and the parent blocked all signals before vfork; without this
  // the test would start with them blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  // Reached only when execve fails. After a successful exec the error pipe closes through
  // O_CLOEXEC with nothing written, and the parent tells the two cases apart by that.
  const int failed = errno;
  static_cast<void>(::write(plan.error_report, &failed, sizeof failed));
  ::_exit(127);
}

// vfork's child shares this frame's memory until exec: it runs only become_child.
pid_t start_child(const ChildPlan& plan) noexcept {
  // The parent stays suspended until the child execs or exits, so the plan and the arrays it
  // points to remain valid for the child.
  const pid_t pid = ::vfork();
  if (pid == 0) become_child(plan);
  return pid;
}

}  // namespace

std::optional<ExecutableProcess> ExecutableProcess::start(const std::string& path,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment,
                                                          std::atomic<pid_t>* group) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  int error_ends[2];
  if (::pipe2(error_ends, O_CLOEXEC) != 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return std::nullopt;
  }
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  ChildPlan plan{path.c_str(), argv.data(), envp.data(), input, pipe_ends[1], error_ends[1], group, {}, 0};
  // SIGKILL and SIGSTOP cannot be changed, and numbers for which sigaction fails are left out too.
  // At most NSIG - 1 signals are recorded, so the array cannot overflow.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (signal == SIGKILL || signal == SIGSTOP || ::sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL) plan.handled[plan.handled_count++] = signal;
  }

  // No handler of this process may run in the child before its handlers are reset.
  sigset_t all;
  sigfillset(&all);
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = start_child(plan);
  // Saved at once, because restoring the mask and closing descriptors may change errno. The
  // parent's write ends must be closed before the read below, which would otherwise never see the
  // end of the error pipe.
  const int refused = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(pipe_ends[1]);
  ::close(error_ends[1]);
  if (input >= 0) ::close(input);
  if (pid < 0) {
    ::close(pipe_ends[0]);
    ::close(error_ends[0]);
    errno = refused;
    return std::nullopt;
  }
  // Where vfork is a fork (under a sanitizer) the child's store stayed in its own memory.
  if (group != nullptr) group->store(pid);
  int failed = 0;
  ssize_t got = -1;
  do {
    got = ::read(error_ends[0], &failed, sizeof failed);
  } while (got < 0 && errno == EINTR);
  ::close(error_ends[0]);
  // A whole int means that exec failed and the child has exited. It is reaped here, group goes
  // back to 0 so that it no longer names this child, and errno is set last because close could
  // change it.
  if (got == static_cast<ssize_t>(sizeof failed)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (group != nullptr) group->store(0);
    ::close(pipe_ends[0]);
    errno = failed;
    return std::nullopt;
  }
  return ExecutableProcess(pid, pipe_ends[0]);
}

ExecutableProcess::ExecutableProcess(pid_t pid, int output) noexcept
    : pid_(pid), output_(output), exit_(std::make_unique<ProcessExit>(pid)) {}

// The source is left with no pid, no descriptor and waited_ set, so its destructor neither kills
// nor closes what now belongs here.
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

// Blocks while the pipe is empty and still open, so the loops poll first. A read error other than
// EINTR counts as the end of the output.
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

// A second call, or one on a moved-from object, returns a default ending without touching any
// process.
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
    // Rounded up: with 0.4 ms left poll waits 1 ms instead of spinning with a timeout of 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      process->kill_group();
      break;
    }
    // The cap keeps the cast within int; a longer limit just makes the loop go round again and
    // compute what is left. After EINTR the revents are still 0, so nothing is read.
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
