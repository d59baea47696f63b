#include "runner/execution/process_per_test.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <system_error>
#include <utility>

#include "runner/notice/failure.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {

// What the waiter of one child shares with the executor: whether the child may still be
// signalled. Once reaped, its process group id may belong to someone else.
struct ChildState {
  std::mutex mutex;
  pid_t pid = 0;
  bool reaped = false;
  void kill_group(int signal) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!reaped) ::kill(-pid, signal);
  }
};

namespace {

// Time a test over its limit gets between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds termination_grace{500};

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

void put_u64(std::string& out, std::uint64_t value) {
  for (int byte = 0; byte < 8; ++byte) out += static_cast<char>((value >> (8 * byte)) & 0xff);
}

void put_double(std::string& out, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  put_u64(out, bits);
}

// Reads what encode_result wrote, failing at the first byte missing.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool u64(std::uint64_t& value) {
    if (bytes_.size() < 8) return false;
    value = 0;
    for (int byte = 0; byte < 8; ++byte) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[byte])) << (8 * byte);
    }
    bytes_.remove_prefix(8);
    return true;
  }
  bool number(double& value) {
    std::uint64_t bits = 0;
    if (!u64(bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }
  bool text(std::string& value) {
    std::uint64_t size = 0;
    if (!u64(size) || bytes_.size() < size) return false;
    value.assign(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return true;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  std::string name = abbreviation != nullptr ? std::string("SIG") + abbreviation
                                             : "signal " + std::to_string(signal);
  return name;
}

// Everything the child's descriptors 1 and 2 took.
OutputBytes read_whole(int fd) {
  OutputBytes bytes;
  if (fd < 0) return bytes;
  char block[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, block, sizeof block, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(std::string_view(block, static_cast<std::size_t>(got)));
    offset += got;
  }
  return bytes;
}

struct Waiting {
  std::shared_ptr<ChildState> child;
  Descriptor result;  // read end of the child's result pipe
  Descriptor output;  // the child's descriptors 1 and 2, or none with capture off
  FinishedTest test;  // index and descriptor; the rest comes from the child
  std::optional<RunClock::TimePoint> deadline;
  std::string limit_shown;
  std::shared_ptr<ResultChannel> results;
};

// Reads the child's result until it closes the pipe, ending the child at its deadline.
// True when the deadline ended it.
bool read_result(Waiting& waiting, std::string& message) {
  bool timed_out = false;
  // A plain time point and a flag: GCC sees an optional one as maybe uninitialized.
  bool limited = waiting.deadline.has_value();
  RunClock::TimePoint deadline = waiting.deadline.value_or(RunClock::TimePoint());
  char block[4096];
  for (;;) {
    int wait_ms = -1;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd watched{waiting.result.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return timed_out;
    }
    if (ready == 0) {
      if (!timed_out) {
        timed_out = true;
        waiting.child->kill_group(SIGTERM);
        deadline = std::chrono::steady_clock::now() + termination_grace;
      } else {
        waiting.child->kill_group(SIGKILL);
        limited = false;
      }
      continue;
    }
    const ssize_t got = ::read(waiting.result.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return timed_out;
    message.append(block, static_cast<std::size_t>(got));
  }
}

void wait_for_child(Waiting waiting) noexcept {
  std::string message;
  const bool timed_out = read_result(waiting, message);
  int status = 0;
  {
    const std::lock_guard<std::mutex> lock(waiting.child->mutex);
    while (::waitpid(waiting.child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    waiting.child->reaped = true;
  }
  FinishedTest finished = std::move(waiting.test);
  OutputBytes output = read_whole(waiting.output.get());
  std::optional<FinishedTest> sent = timed_out ? std::nullopt : decode_result(message);
  if (sent) {
    finished.outcome = std::move(sent->outcome);
    finished.exec_time = sent->exec_time;
    output.append(sent->stdout_bytes.view());
  } else if (timed_out) {
    finished.outcome = TestOutcome::failed_with_message("timed out after " + waiting.limit_shown + " s");
  } else {
    ChildEnding ending;
    ending.signalled = WIFSIGNALED(status);
    ending.code = ending.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    finished.outcome = TestOutcome::failed_with_message(ended_without_result(ending));
  }
  // The note that follows starts a line of its own.
  if (!sent && !output.empty() && output.view().back() != '\n') output.append("\n");
  finished.stdout_bytes = std::move(output);
  waiting.results->send(std::move(finished));
}

// The child's side: the test, then its result down the pipe. Never returns.
[[noreturn]] void run_child(IndexedCase test, WorkerConfig config, int result, int output) {
  if (output >= 0) {
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::close(output);
    // Output written by printf up to a crash is still the test's.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  // What the process writes reaches its descriptors directly: there it is captured.
  config.capture = false;
  const FinishedTest finished = run_named_on_this_thread(std::move(test), config);
  std::fflush(stdout);
  std::cout.flush();
  const std::string message = encode_result(finished);
  static_cast<void>(write_all(result, message));
  ::_exit(0);
}

}  // namespace

std::string ended_without_result(const ChildEnding& ending) {
  if (ending.signalled) {
    return "the test's process was killed by " + signal_name(ending.code) + " (" +
           ::strsignal(ending.code) + ")";
  }
  return "the test's process exited with status " + std::to_string(ending.code) +
         " before the test finished";
}

std::string encode_result(const FinishedTest& finished) {
  std::string out;
  put_u64(out, static_cast<std::uint64_t>(finished.outcome.kind));
  put_u64(out, finished.outcome.message.size());
  out += finished.outcome.message;
  put_double(out, finished.outcome.bench.median_ns);
  put_double(out, finished.outcome.bench.spread_ns);
  put_u64(out, finished.exec_time ? 1 : 0);
  put_u64(out, finished.exec_time ? finished.exec_time->secs : 0);
  put_u64(out, finished.exec_time ? finished.exec_time->nanos : 0);
  const std::string_view output = finished.stdout_bytes.view();
  put_u64(out, output.size());
  out += output;
  return out;
}

std::optional<FinishedTest> decode_result(std::string_view bytes) {
  Reader in(bytes);
  FinishedTest finished;
  std::uint64_t kind = 0;
  std::uint64_t timed = 0;
  std::uint64_t secs = 0;
  std::uint64_t nanos = 0;
  std::string output;
  if (!in.u64(kind) || kind > static_cast<std::uint64_t>(TestOutcome::Kind::timed_out) ||
      !in.text(finished.outcome.message) || !in.number(finished.outcome.bench.median_ns) ||
      !in.number(finished.outcome.bench.spread_ns) || !in.u64(timed) || !in.u64(secs) ||
      !in.u64(nanos) || nanos >= 1'000'000'000 || !in.text(output) || !in.done()) {
    return std::nullopt;
  }
  finished.outcome.kind = static_cast<TestOutcome::Kind>(kind);
  if (timed != 0) finished.exec_time = Duration{secs, static_cast<std::uint32_t>(nanos)};
  finished.stdout_bytes = OutputBytes(output);
  return finished;
}

ProcessPerTest::ProcessPerTest(WorkerConfig config, std::vector<IndexedCase> tests,
                               std::shared_ptr<ResultChannel> results,
                               std::optional<TimeLimit> limit)
    : config_(std::move(config)),
      tests_(std::move(tests)),
      results_(std::move(results)),
      limit_(std::move(limit)) {
  children_.reserve(tests_.size());
}

ProcessPerTest::~ProcessPerTest() {
  stop();
  for (Child& child : children_) {
    if (child.waiter.joinable()) child.waiter.join();
  }
}

void ProcessPerTest::allow(std::size_t count) {
  count = std::min(count, tests_.size());
  while (!stopped_ && allowed_ < count) {
    const std::size_t position = allowed_++;
    children_.emplace_back();
    const IndexedCase& test = tests_[position];
    if (!test.test.desc.ignore && !config_.force_ignore) start(position);
  }
}

void ProcessPerTest::start(std::size_t position) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    raise_failure("failed to start a process to run test: " +
                  std::system_category().message(errno));
  }
  Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);
  Descriptor output;
  if (config_.capture) {
    output = Descriptor(::memfd_create("test output", MFD_CLOEXEC));
    if (output.get() < 0) {
      raise_failure("failed to start a process to run test: " +
                    std::system_category().message(errno));
    }
  }
  // Nothing the runner buffered may reach the child's output.
  std::fflush(stdout);
  std::fflush(stderr);
  Child& child = children_[position];
  child.at = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    raise_failure("failed to start a process to run test: " +
                  std::system_category().message(errno));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    run_child(std::move(tests_[position]), config_, write_end.get(), output.get());
  }
  // Both sides set the group, so that it exists before either relies on it.
  ::setpgid(pid, pid);
  write_end.reset();
  child.pid = pid;
  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  Waiting waiting{state,
                  std::move(read_end),
                  std::move(output),
                  FinishedTest{tests_[position].index, std::move(tests_[position].test.desc),
                               TestOutcome::ok(), std::nullopt, {}},
                  std::nullopt,
                  limit_ ? limit_->shown : std::string(),
                  results_};
  if (limit_) waiting.deadline = child.at + limit_->length;
  states_.push_back(state);
  child.waiter = std::thread(&wait_for_child, std::move(waiting));
}

std::optional<RunClock::TimePoint> ProcessPerTest::started_at(std::size_t position) {
  if (position >= children_.size()) return std::nullopt;
  return children_[position].at;
}

bool ProcessPerTest::join(std::size_t position) {
  Child& child = children_.at(position);
  if (child.waiter.joinable()) child.waiter.join();
  return false;
}

void ProcessPerTest::stop() noexcept {
  if (stopped_) return;
  stopped_ = true;
  for (const std::shared_ptr<ChildState>& state : states_) state->kill_group(SIGKILL);
}

}  // namespace testrun
