#include "runner/processes/launcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <system_error>
#include <utility>

#include "runner/capture/capture.hpp"
#include "runner/ending/crash_hook.hpp"
#include "runner/ending/running_tests.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/notice.hpp"
#include "runner/processes/fork_memory.hpp"
#include "runner/processes/private_bytes.hpp"
#include "runner/processes/processors.hpp"
#include "runner/processes/wire.hpp"
#include "runner/scheduling/thread_end.hpp"
#include "runner/selection/selection.hpp"
#include "runner/text/process_exit.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {

namespace {

using wire::Command;
using wire::command_head;
using wire::command_rest;
using wire::parse_command;
using wire::read_exact;
using wire::read_framed_command;
using wire::read_settings;
using wire::whole_result;

// A descriptor closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Memory the launcher shares with one child, where the child leaves its result when the test
// took its result pipe away: a mapping outlives every descriptor the test may close. Its size
// comes first, stored once the bytes are in.
class ResultRoom {
 public:
  static constexpr std::size_t capacity = std::size_t{1} << 20;

  ResultRoom() = default;
  // Reserves address space only: the pages a result touches are all that is ever made.
  static std::optional<ResultRoom> make() noexcept {
    void* memory = ::mmap(nullptr, sizeof(Head) + capacity, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return std::nullopt;
    ResultRoom room;
    room.head_ = new (memory) Head{};
    return room;
  }
  ResultRoom(ResultRoom&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  ResultRoom& operator=(ResultRoom&& other) noexcept {
    if (this != &other) {
      reset();
      head_ = std::exchange(other.head_, nullptr);
    }
    return *this;
  }
  ~ResultRoom() { reset(); }
  void reset() noexcept {
    if (head_ != nullptr) ::munmap(static_cast<void*>(head_), sizeof(Head) + capacity);
    head_ = nullptr;
  }

  // The child's side; false when `result` does not fit.
  bool put(std::string_view result) noexcept {
    if (head_ == nullptr || result.size() > capacity) return false;
    std::memcpy(bytes(), result.data(), result.size());
    head_->size.store(result.size(), std::memory_order_release);
    return true;
  }
  // The launcher's side: the whole result the child left, into `into`.
  bool take(PrivateBytes& into) const noexcept {
    if (head_ == nullptr) return false;
    const std::uint64_t size = head_->size.load(std::memory_order_acquire);
    if (size == 0 || size > capacity) return false;
    const std::string_view left(bytes(), static_cast<std::size_t>(size));
    if (!whole_result(left)) return false;
    into.clear();
    return into.append(left);
  }

 private:
  struct Head {
    std::atomic<std::uint64_t> size{0};
  };
  char* bytes() const noexcept { return reinterpret_cast<char*>(head_ + 1); }

  Head* head_ = nullptr;
};

// Which pipe a descriptor number held, so that a test that closed it, and perhaps opened a file
// of its own under the same number, is never written through.
struct PipeIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;

  static PipeIdentity of(int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return {};
    return {st.st_dev, st.st_ino, true};
  }
  bool same(const PipeIdentity& other) const noexcept {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// _exit, called through its address: a call the dynamic linker binds lazily would be looked up
// again in every child, since a child never returns to its launcher to bind it there.
void (*const volatile end_child)(int) = &::_exit;

// The child's side: the test, then its result down the pipe. Never returns.
[[noreturn]] void run_child(IndexedCase test, WorkerConfig config, int result, int output, ResultRoom& room) {
  const PipeIdentity pipe = PipeIdentity::of(result);
  if (output >= 0) {
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::close(output);
  }
  // Lines printf wrote before a crash are still written, in order with the rest.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  CrashHook::report_in_own_process();
  // What the process writes reaches its descriptors directly: there it is captured.
  config.capture = false;
  // Lines reach the file as they end: the test may end its process any way, and an interrupted
  // run reads the file while the test runs.
  config.gather_console_lines = false;
  // The process ends with its test: its thread_local objects go inside the test, as on a
  // thread of its own, instead of never.
  const ThreadOfOneTest ends_with_its_test;
  const FinishedTest finished = run_named_on_this_thread(std::move(test), config);
  std::fflush(stdout);
  std::cout.flush();
  const std::string message = encode_result(finished);
  if (pipe.same(PipeIdentity::of(result))) {
    static_cast<void>(write_all(result, message));
    // The launcher reports as soon as the result is in, not once the process has ended.
    ::close(result);
  } else if (!room.put(message)) {
    // The launcher finds it once the process has ended.
    FinishedTest cut = finished;
    cut.outcome = TestOutcome::failed_with_message(
        "the test closed the pipe its result goes through, and its result of " + std::to_string(message.size()) +
        " bytes is larger than the " + std::to_string(ResultRoom::capacity) + " bytes kept for it in memory");
    cut.failure_message = cut.outcome.message;
    cut.descriptor.ignore_message.reset();
    cut.stdout_bytes = OutputBytes();
    static_cast<void>(room.put(encode_result(cut)));
  }
  end_child(0);
  ::_exit(0);  // never reached
}


// Waits for the child's whole result, or for its end, ending it at its deadline (SIGTERM to its
// group, SIGKILL after the grace) or at once when the runner closes `commands`. The child's own
// end decides, not the end of its result pipe, which a process it left behind may hold open.
// Allocates nothing.
Ended await_child(pid_t group, int result, int commands, std::optional<RunClock::TimePoint> limit_at,
                  PrivateBytes& message) {
  Ended ended = Ended::died;
  bool limited = limit_at.has_value();
  RunClock::TimePoint deadline = limit_at.value_or(RunClock::TimePoint());
  bool terminated = false;
  bool kept = true;
  // A test may close its end of the pipe and go on: its own end still decides.
  bool pipe_open = true;
  const ProcessExit exited(group);
  char block[4096];
  // False at the pipe's end.
  const auto take = [&]() {
    const ssize_t got = ::read(result, block, sizeof block);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    // Without memory for the rest the result is not whole: the test fails, not the launcher.
    kept = kept && message.append(std::string_view(block, static_cast<std::size_t>(got)));
    return true;
  };
  const auto after_end = [&] {
    if (ended == Ended::timed_out) return ended;
    return kept ? Ended::sent_result : Ended::died;
  };
  for (;;) {
    int wait_ms = -1;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd watched[3] = {{pipe_open ? result : -1, POLLIN, 0}, {commands, POLLIN, 0}, {exited.fd(), POLLIN, 0}};
    const int ready = ::poll(watched, 3, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ended;
    }
    if (ready == 0) {
      ended = Ended::timed_out;
      if (!terminated) {
        terminated = true;
        ::kill(-group, SIGTERM);
        deadline = std::chrono::steady_clock::now() + child_grace;
      } else {
        ::kill(-group, SIGKILL);
        limited = false;
      }
      continue;
    }
    if (watched[1].revents != 0) {
      // The runner stopped, or is gone: nothing will read this test's result.
      ::kill(-group, SIGKILL);
      return Ended::launcher_stopped;
    }
    if (watched[0].revents != 0) {
      if (!take()) {
        pipe_open = false;
        continue;
      }
      // A whole result is all there is to wait for; the child's end is reaped later.
      if (ended != Ended::timed_out && kept && whole_result(message.view())) return Ended::sent_result;
      continue;
    }
    if (watched[2].revents != 0) {
      // All the child wrote is in the pipe by now.
      while (pipe_open && readable_now(result) && take()) {
      }
      return after_end();
    }
  }
}

// A launcher's tests, found by name: through an order of their own when they are not sorted.
class TestsByName {
 public:
  explicit TestsByName(TestList tests) : tests_(tests) {
    const auto by_name = [](const TestCase* a, const TestCase* b) { return a->desc.name < b->desc.name; };
    if (std::is_sorted(tests.begin(), tests.end(), by_name)) return;
    order_.assign(tests.begin(), tests.end());
    std::sort(order_.begin(), order_.end(), by_name);
  }

  const TestCase* find(std::string_view name) const {
    const auto* first = order_.empty() ? tests_.begin() : order_.data();
    const auto* last = first + tests_.size();
    const auto* found = std::lower_bound(first, last, name,
                                         [](const TestCase* test, std::string_view wanted) {
                                           return test->desc.name < wanted;
                                         });
    return found != last && (*found)->desc.name == name ? *found : nullptr;
  }

 private:
  TestList tests_;
  std::vector<const TestCase*> order_;
};

// Runs a test that does nothing, here, as a child runs one: the dynamic linker binds the
// functions a child calls once, not again in every child, and what the runner makes on first
// use is made before the forks copy it.
void rehearse_child(const WorkerConfig& config) {
  char name[16] = {};
  ::prctl(PR_GET_NAME, name);
  TestCase nothing;
  nothing.desc.name = name;
  nothing.testfn = TestFunction::static_test(+[] { return TestEntryResult::success(); });
  WorkerConfig quiet = config;
  quiet.capture = false;
  quiet.gather_console_lines = false;
  const FinishedTest finished = run_named_on_this_thread(IndexedCase{0, std::move(nothing)}, quiet);
  std::fflush(stdout);
  std::cout.flush();
  static_cast<void>(encode_result(finished));
  // What the child does before its test: the same calls, leaving the descriptors as they are.
  static_cast<void>(PipeIdentity::of(STDERR_FILENO));
  ::dup2(STDERR_FILENO, STDERR_FILENO);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  ::prctl(PR_SET_NAME, name);
}

// The signals that interrupt a run. A launcher holds them blocked: the runner answers them and
// ends each test's process itself, which it could not do for a test whose launcher a signal to
// the whole group (Ctrl-C) had ended first. A child unblocks them before its test.
sigset_t interrupting_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, signal_number);
  return set;
}

// A child forked before its test is known: it waits on `start` for the command the launcher
// passes on, so that no test waits for a fork.
struct Spare {
  pid_t pid = -1;
  Descriptor start;   // write end
  Descriptor result;  // read end: the child's result
  Descriptor output;  // the child's descriptors 1 and 2 with capture on, else none
  ResultRoom room;    // the child's result when the test took the pipe away
};

// The child's side of a spare: the test the launcher names. Never returns.
[[noreturn]] void spare_main(const TestsByName& tests, const LaunchSettings& settings,
                             const Processors& processors, int start, int result, int output,
                             ResultRoom& room) {
  std::string framed;
  if (!read_framed_command(start, framed)) ::_exit(0);
  ::close(start);
  const Command command = parse_command(framed);
  // Woken where its launcher runs, the test may now run anywhere the runner may.
  processors.release();
  const TestCase* const found = tests.find(command.name);
  // The launcher found it before it passed it on.
  if (found == nullptr) ::_exit(0);
  IndexedCase test{command.position, *found};
  test.test.desc.ignore = command.ignore;
  test.test.desc.padding = command.padding;
  test.test.testfn = function_to_run(std::move(test.test.testfn), settings.config.measure_benchmarks);
  run_child(std::move(test), settings.config, result, output, room);
}

// Nothing, with errno set, when the system refuses. The child gets none of `running`'s
// descriptors: a test's process holds no other test's output.
std::optional<Spare> fork_spare(const TestsByName& tests, const LaunchSettings& settings,
                                const Processors& processors, int commands, int reports,
                                const std::optional<Spare>& running) {
  int start[2];
  if (::pipe2(start, O_CLOEXEC) != 0) return std::nullopt;
  Spare spare{-1, Descriptor(start[1]), Descriptor(), Descriptor(), ResultRoom()};
  const Descriptor start_read(start[0]);
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return std::nullopt;
  spare.result = Descriptor(result[0]);
  const Descriptor result_write(result[1]);
  if (settings.config.capture) {
    spare.output = Descriptor(::memfd_create(child_output_name.data(), MFD_CLOEXEC));
    if (spare.output.get() < 0) return std::nullopt;
  }
  std::optional<ResultRoom> room = ResultRoom::make();
  if (!room) return std::nullopt;
  spare.room = std::move(*room);
  spare.pid = ::fork();
  if (spare.pid < 0) return std::nullopt;
  if (spare.pid == 0) {
    ::setpgid(0, 0);
    const sigset_t interrupting = interrupting_signals();
    ::sigprocmask(SIG_UNBLOCK, &interrupting, nullptr);
    // A process the test leaves behind must not keep the launcher's pipes open.
    for (const int fd : {commands, reports, spare.start.get(), spare.result.get()}) ::close(fd);
    if (running) {
      for (const int fd : {running->result.get(), running->output.get()}) {
        if (fd >= 0) ::close(fd);
      }
    }
    spare_main(tests, settings, processors, start_read.get(), result_write.get(), spare.output.get(),
               spare.room);
  }
  // Both sides set the group, so that it exists before either relies on it.
  ::setpgid(spare.pid, spare.pid);
  return spare;
}

// The same on the launcher's side, into memory its children do not get, for passing on as it is.
bool read_framed_command(int fd, PrivateBytes& framed) {
  framed.clear();
  if (!framed.append_read(fd, command_head)) return false;
  const std::optional<std::size_t> rest = command_rest(framed.view());
  return rest && framed.append_read(fd, *rest);
}

// Appends the child's whole output file as a text: its size, then its bytes.
bool append_output(PrivateBytes& report, int fd) {
  const std::size_t size_at = report.size();
  if (!report.append_u64(0)) return false;
  std::size_t taken = 0;
  while (fd >= 0) {
    constexpr std::size_t block = 64 * 1024;
    if (!report.reserve(block)) return false;
    const ssize_t got = ::pread(fd, report.end(), block, static_cast<off_t>(taken));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    report.grow(static_cast<std::size_t>(got));
    taken += static_cast<std::size_t>(got);
  }
  report.set_u64(size_at, taken);
  return true;
}

// The child's output as its report carries it: its output file, or why no child ran the test.
struct ChildOutput {
  int fd = -1;
  std::string_view refused;  // empty when a child ran
};

// Writes a report's fields into the launcher's private memory.
class ReportWriter {
 public:
  explicit ReportWriter(PrivateBytes& out) : out_(out) {}
  bool u64(std::uint64_t value) { return out_.append_u64(value); }
  bool text(std::string_view value) { return out_.append_u64(value.size()) && out_.append(value); }
  bool text(const ChildOutput& output) {
    return output.refused.empty() ? append_output(out_, output.fd) : text(output.refused);
  }

 private:
  PrivateBytes& out_;
};

ChildEnding reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

// Ends the launcher: its spare, told nothing, ends too.
[[noreturn]] void end_launcher(std::optional<Spare>& spare) {
  if (spare) {
    spare->start.reset();
    reap(spare->pid);
  }
  ::_exit(0);
}

// A launcher: it runs each test it is told to run in a child of its own, waits for it and
// reports. The runner's settings come first. It ends when the runner closes its command pipe.
// Between forks it writes only memory its children do not share (PrivateBytes, its stack).
[[noreturn]] void launcher_main(TestList source, pid_t runner, std::size_t number, int commands,
                                int reports, std::atomic<pid_t>& group) {
  const std::optional<LaunchSettings> settings = read_settings(commands);
  if (!settings) ::_exit(0);
  // The state a test finds in the runner: its streams, and hooks that leave a forked child's
  // crash, signal or exit to the child.
  install_output_capture();
  const CrashHook hook(false, runner);
  const sigset_t interrupting = interrupting_signals();
  ::sigprocmask(SIG_BLOCK, &interrupting, nullptr);
  const TestsByName tests(source);
  rehearse_child(settings->config);
  compact_for_forks();
  const Processors processors(number);
  PrivateBytes command;
  PrivateBytes result;
  PrivateBytes report;
  std::optional<Spare> spare = fork_spare(tests, *settings, processors, commands, reports, std::nullopt);
  for (;;) {
    if (!read_framed_command(commands, command)) end_launcher(spare);
    const Command taken = parse_command(command.view());
    const std::uint64_t position = taken.position;
    const TestCase* const found = tests.find(taken.name);
    Ended ended = Ended::unknown_test;
    ChildEnding ending;
    Duration elapsed{};
    std::optional<Spare> running;
    std::string refused;  // why no process could be started
    result.clear();
    if (found != nullptr) {
      // One killed from outside while it waited is replaced: its test never ran.
      if (spare && ::waitpid(spare->pid, nullptr, WNOHANG) == spare->pid) spare.reset();
      if (!spare) spare = fork_spare(tests, *settings, processors, commands, reports, std::nullopt);
      if (!spare) {
        ended = Ended::died;
        refused = "failed to start a process to run the test: " + std::system_category().message(errno) + "\n";
      } else {
        running = std::move(spare);
        spare.reset();
        const auto started = std::chrono::steady_clock::now();
        // Known to the runner before the test can start: a signal that ends the run as soon as
        // the test begins must find the group to end it.
        group.store(running->pid);
        // A child that is gone already ends the same way as one that dies in its test.
        static_cast<void>(write_all(running->start.get(), command.view()));
        running->start.reset();
        std::optional<RunClock::TimePoint> limit_at;
        if (taken.limit.count() != 0) limit_at = started + taken.limit;
        ended = await_child(running->pid, running->result.get(), commands, limit_at, result);
        if (ended == Ended::launcher_stopped) end_launcher(spare);
        if (ended == Ended::sent_result && !whole_result(result.view())) ended = Ended::died;
        // A test that took its pipe away leaves its result in the room, once its process has ended.
        if (ended == Ended::died && running->room.take(result)) ended = Ended::sent_result;
        // A child that sent its whole result is reaped once its report is out: ending a
        // process takes a while.
        if (ended != Ended::sent_result) ending = reap(running->pid);
        group.store(0);
        elapsed = Duration::from_chrono(std::chrono::steady_clock::now() - started);
      }
    }
    report.clear();
    wire::ReportFields<std::string_view, ChildOutput> fields{
        .position = position,
        .ended = static_cast<std::uint64_t>(ended),
        .signalled = ending.signalled ? 1u : 0u,
        .code = static_cast<std::uint64_t>(ending.code),
        .result = result.view(),
        .output = ChildOutput{running ? running->output.get() : -1, refused},
        .elapsed_secs = elapsed.secs,
        .elapsed_nanos = elapsed.nanos};
    ReportWriter writer(report);
    const bool built = wire::report_fields(writer, fields);
    // Without memory for the report the runner fails the test as one whose launcher ended.
    if (!built || write_all(reports, report.view())) end_launcher(spare);
    // The next test's process, while the runner takes this report: the child that takes its
    // command runs on the processor its launcher keeps to, which a fork would hold meanwhile.
    if (!spare) spare = fork_spare(tests, *settings, processors, commands, reports, running);
    if (running && ended == Ended::sent_result) reap(running->pid);
  }
}

}  // namespace

void LauncherPool::SharedGroups::operator()(std::atomic<pid_t>* groups) const noexcept {
  ::munmap(static_cast<void*>(groups), count * sizeof(std::atomic<pid_t>));
}

LauncherPool::LauncherPool(std::size_t count, TestList source) {
  if (count == 0) return;
  share_backtrace_note();
  const std::size_t bytes = count * sizeof(std::atomic<pid_t>);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    raise_failure("failed to start a process to run tests: " + std::system_category().message(errno));
  }
  auto* groups = static_cast<std::atomic<pid_t>*>(memory);
  for (std::size_t number = 0; number < count; ++number) new (groups + number) std::atomic<pid_t>(0);
  groups_ = std::unique_ptr<std::atomic<pid_t>[], SharedGroups>(groups, SharedGroups{count});
  const pid_t runner = ::getpid();
  ends_.reserve(count);
  end_heap_at_huge_page();
  try {
    for (std::size_t number = 0; number < count; ++number) {
      int commands[2];
      int reports[2];
      if (::pipe2(commands, O_CLOEXEC) != 0) {
        raise_failure("failed to start a process to run tests: " + std::system_category().message(errno));
      }
      if (::pipe2(reports, O_CLOEXEC) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        raise_failure("failed to start a process to run tests: " + std::system_category().message(errno));
      }
      // Nothing the runner buffered may reach a test's output.
      std::fflush(stdout);
      std::fflush(stderr);
      const pid_t pid = ::fork();
      if (pid < 0) {
        for (const int fd : {commands[0], commands[1], reports[0], reports[1]}) ::close(fd);
        raise_failure("failed to start a process to run tests: " + std::system_category().message(errno));
      }
      if (pid == 0) {
        // The other launchers' pipes are theirs: a copy here would keep them from seeing the end.
        for (const Ends& other : ends_) {
          ::close(other.commands);
          ::close(other.reports);
        }
        ::close(commands[1]);
        ::close(reports[0]);
        launcher_main(source, runner, number, commands[0], reports[1], groups_[number]);
      }
      ::close(commands[0]);
      ::close(reports[1]);
      ends_.push_back(Ends{pid, commands[1], reports[0]});
    }
  } catch (...) {
    keep(0);
    throw;
  }
}

LauncherPool::LauncherPool(LauncherPool&& other) noexcept
    : groups_(std::move(other.groups_)), ends_(std::exchange(other.ends_, {})) {}

LauncherPool& LauncherPool::operator=(LauncherPool&& other) noexcept {
  if (this != &other) {
    keep(0);
    groups_ = std::move(other.groups_);
    ends_ = std::exchange(other.ends_, {});
  }
  return *this;
}

LauncherPool::~LauncherPool() { keep(0); }

void LauncherPool::end(std::size_t number) noexcept {
  Ends& ends = ends_[number];
  if (ends.commands >= 0) ::close(ends.commands);
  if (ends.reports >= 0) ::close(ends.reports);
  ends.commands = ends.reports = -1;
  while (::waitpid(ends.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void LauncherPool::keep(std::size_t count) noexcept {
  // All are told first, so that they end side by side.
  for (std::size_t number = count; number < ends_.size(); ++number) {
    if (ends_[number].commands >= 0) ::close(ends_[number].commands);
    ends_[number].commands = -1;
  }
  for (std::size_t number = count; number < ends_.size(); ++number) end(number);
  if (count < ends_.size()) ends_.resize(count);
}

void LauncherPool::continue_if_stopped(std::size_t number) const noexcept {
  const pid_t pid = ends_[number].pid;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == pid &&
      info.si_code == CLD_STOPPED) {
    ::kill(pid, SIGCONT);
  }
}

void LauncherPool::close_commands() noexcept {
  for (Ends& ends : ends_) {
    if (ends.commands >= 0) ::close(ends.commands);
    ends.commands = -1;
  }
}

}  // namespace testrun
