#include "runner/execution/process_per_test.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <span>
#include <iostream>
#include <latch>
#include <new>
#include <mutex>
#include <system_error>
#include <utility>

#include "runner/notice/failure.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {

namespace {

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

// The child's side: the test, then its result down the pipe. Never returns.
[[noreturn]] void run_child(IndexedCase test, WorkerConfig config, int result, int output) {
  if (output >= 0) {
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::close(output);
  }
  // Lines printf wrote before a crash are still written, in order with the rest.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // What the process writes reaches its descriptors directly: there it is captured.
  config.capture = false;
  // Lines reach the file as they end: the test may end its process any way, and an interrupted
  // run reads the file while the test runs.
  config.gather_console_lines = false;
  const FinishedTest finished = run_named_on_this_thread(std::move(test), config);
  std::fflush(stdout);
  std::cout.flush();
  const std::string message = encode_result(finished);
  static_cast<void>(write_all(result, message));
  ::_exit(0);
}


bool read_exact(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool read_u64(int fd, std::uint64_t& value) {
  unsigned char bytes[8];
  if (!read_exact(fd, bytes, sizeof bytes)) return false;
  value = 0;
  for (int byte = 0; byte < 8; ++byte) value |= static_cast<std::uint64_t>(bytes[byte]) << (8 * byte);
  return true;
}

bool read_text(int fd, std::string& value) {
  std::uint64_t size = 0;
  if (!read_u64(fd, size)) return false;
  value.resize(size);
  return read_exact(fd, value.data(), size);
}

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out += text;
}

// How a child ended, as its launcher tells the runner.
enum class Ended : std::uint64_t { sent_result, died, timed_out, launcher_stopped };

// What a launcher reports for one test.
struct Report {
  std::uint64_t position = 0;
  Ended ended = Ended::died;
  ChildEnding ending;
  std::string result;  // what the child sent, whole or not
  std::string output;
  Duration elapsed{};  // from the fork to the child's end, for a child that sent nothing
};

std::string encode_report(const Report& report) {
  std::string out;
  put_u64(out, report.position);
  put_u64(out, static_cast<std::uint64_t>(report.ended));
  put_u64(out, report.ending.signalled ? 1 : 0);
  put_u64(out, static_cast<std::uint64_t>(report.ending.code));
  put_text(out, report.result);
  put_text(out, report.output);
  put_u64(out, report.elapsed.secs);
  put_u64(out, report.elapsed.nanos);
  return out;
}

bool read_report(int fd, Report& report) {
  std::uint64_t ended = 0;
  std::uint64_t signalled = 0;
  std::uint64_t code = 0;
  std::uint64_t secs = 0;
  std::uint64_t nanos = 0;
  if (!read_u64(fd, report.position) || !read_u64(fd, ended) || !read_u64(fd, signalled) ||
      !read_u64(fd, code) || !read_text(fd, report.result) || !read_text(fd, report.output) ||
      !read_u64(fd, secs) || !read_u64(fd, nanos)) {
    return false;
  }
  report.elapsed = Duration{secs, static_cast<std::uint32_t>(nanos)};
  report.ended = static_cast<Ended>(ended);
  report.ending = {signalled != 0, static_cast<int>(code)};
  return true;
}

// Where a launcher reads a child's result while the child lives, outside the memory the child
// shares huge pages of: a write there would split them in the launcher for good. A result larger
// than the block spills into `spill`, at the price of that split.
class ResultBlock {
 public:
  static constexpr std::size_t size = 64 * 1024;
  ResultBlock() {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) memory_ = static_cast<char*>(memory);
  }
  ~ResultBlock() {
    if (memory_ != nullptr) ::munmap(memory_, size);
  }
  ResultBlock(const ResultBlock&) = delete;
  ResultBlock& operator=(const ResultBlock&) = delete;

  void clear() { used_ = 0; }
  void append(const char* bytes, std::size_t count, std::string& spill) {
    if (memory_ == nullptr || !spill.empty() || count > size - used_) {
      spill.append(memory_, used_);
      used_ = 0;
      spill.append(bytes, count);
      return;
    }
    std::memcpy(memory_ + used_, bytes, count);
    used_ += count;
  }
  // Everything appended since clear(), once the child is gone.
  void take(std::string& spill) {
    if (used_ > 0) spill.append(memory_, used_);
    used_ = 0;
  }

 private:
  char* memory_ = nullptr;
  std::size_t used_ = 0;
};

// Waits for the child's result pipe to close, ending the child at its deadline (SIGTERM to its
// group, SIGKILL after the grace) or at once when the runner closes `commands`. Allocates nothing.
Ended await_child(pid_t group, int result, int commands, std::optional<RunClock::TimePoint> limit_at,
                  ResultBlock& block_out, std::string& message) {
  Ended ended = Ended::died;
  bool limited = limit_at.has_value();
  RunClock::TimePoint deadline = limit_at.value_or(RunClock::TimePoint());
  bool terminated = false;
  char block[4096];
  for (;;) {
    int wait_ms = -1;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd watched[2] = {{result, POLLIN, 0}, {commands, POLLIN, 0}};
    const int ready = ::poll(watched, 2, wait_ms);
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
    const ssize_t got = ::read(result, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ended == Ended::timed_out ? ended : Ended::sent_result;
    block_out.append(block, static_cast<std::size_t>(got), message);
  }
}

// One test in a child of the launcher, from fork to reaping.
Report run_one(const IndexedCase& test, const WorkerConfig& config,
               const std::optional<TimeLimit>& limit, int commands, int reports,
               std::uint64_t position, ResultBlock& result_block, std::atomic<pid_t>& group) {
  Report report;
  report.position = position;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    report.output = "failed to start a process to run the test: " + std::system_category().message(errno) + "\n";
    return report;
  }
  Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);
  Descriptor output;
  if (config.capture) output = Descriptor(::memfd_create(child_output_name.data(), MFD_CLOEXEC));
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    report.output = "failed to start a process to run the test: " + std::system_category().message(errno) + "\n";
    return report;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    // A process the test leaves behind must not keep the launcher's pipes open.
    ::close(commands);
    ::close(reports);
    run_child(test, config, write_end.get(), output.get());
  }
  // Both sides set the group, so that it exists before either relies on it.
  ::setpgid(pid, pid);
  group.store(pid);
  write_end.reset();
  std::optional<RunClock::TimePoint> limit_at;
  if (const std::optional<TimeLimit> own = limit_for(test.test.desc, limit)) limit_at = started + own->length;
  result_block.clear();
  report.ended = await_child(pid, read_end.get(), commands, limit_at, result_block, report.result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  group.store(0);
  result_block.take(report.result);
  if (report.ended == Ended::sent_result && !decode_result(report.result)) report.ended = Ended::died;
  report.ending.signalled = WIFSIGNALED(status);
  report.ending.code = report.ending.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  report.elapsed = Duration::from_chrono(std::chrono::steady_clock::now() - started);
  report.output = std::string(read_whole(output.get()).view());
  return report;
}

constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
#ifdef MADV_COLLAPSE
constexpr int collapse_advice = MADV_COLLAPSE;
#else
// Linux 6.1, which the C library's headers may not know yet; older kernels refuse it.
constexpr int collapse_advice = 25;
#endif

// Beyond this much memory of the runner's, launchers keep sharing it: a copy for every launcher
// would cost more memory than the forks' time is worth.
constexpr std::uintptr_t most_copied = 64 * 1024 * 1024;
// A mapping larger than this is a reservation (a sanitizer's shadow, say), not memory held:
// walking its pages would take longer than all the forks.
constexpr std::uintptr_t largest_walked = 1024 * 1024 * 1024;

// Writes a byte of the page at `at` back as it is, whatever it is part of, so that the page
// becomes the process's own; the sanitizers would call that reading out of bounds or freed memory.
__attribute__((noinline, no_sanitize("address", "thread"))) void make_page_own(std::uintptr_t at) {
  auto* byte = reinterpret_cast<volatile unsigned char*>(at);
  *byte = *byte;
}

// The process's anonymous memory that has pages, in bytes; nothing when the kernel does not say.
std::optional<std::uintptr_t> anonymous_memory() {
  std::FILE* rollup = std::fopen("/proc/self/smaps_rollup", "re");
  if (rollup == nullptr) return std::nullopt;
  std::optional<std::uintptr_t> bytes;
  char line[256];
  while (std::fgets(line, sizeof line, rollup) != nullptr) {
    unsigned long kibibytes = 0;
    if (std::sscanf(line, "Anonymous: %lu kB", &kibibytes) == 1) {
      bytes = static_cast<std::uintptr_t>(kibibytes) * 1024;
      break;
    }
  }
  std::fclose(rollup);
  return bytes;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// A fork copies an entry per page of the launcher's private memory: for a large suite (its test
// list, the runner's records) that copy is most of a test's cost. Put in huge pages, whose entries
// cover 2 MiB each, it costs a few entries. The launcher then owns its copy of them, so that its
// own writes between children keep them whole. Without MADV_COLLAPSE nothing changes.
void compact_for_forks() {
  // A sanitizer's own memory is not the runner's to rearrange.
  if (sanitized) return;
  // Freed memory that still has pages would be copied too.
  ::malloc_trim(0);
  const std::optional<std::uintptr_t> held = anonymous_memory();
  if (!held || *held > most_copied) return;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return;
  struct Range {
    std::uintptr_t from;
    std::uintptr_t to;
    bool anonymous;
  };
  Range ranges[256];
  std::size_t count = 0;
  char line[512];
  while (count < std::size(ranges) && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long from = 0;
    unsigned long to = 0;
    char permissions[8] = {};
    unsigned long offset = 0;
    unsigned inode = 0;
    int name_at = 0;
    if (std::sscanf(line, "%lx-%lx %7s %lx %*x:%*x %u %n", &from, &to, permissions, &offset, &inode,
                    &name_at) < 5) {
      continue;
    }
    std::string_view name(line + name_at);
    if (name.ends_with('\n')) name.remove_suffix(1);
    if (std::string_view(permissions) != "rw-p" || to - from > largest_walked) continue;
    ranges[count++] = {from, to, inode == 0 && (name.empty() || name == "[heap]")};
  }
  std::fclose(maps);
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char resident[512];
  // Calls `visit` with each page of the ranges that has memory; stops where the kernel does not say.
  const auto each_resident_page = [&](auto visit) {
    for (std::size_t i = 0; i < count; ++i) {
      const Range& range = ranges[i];
      for (std::uintptr_t at = range.from; at < range.to; at += page * std::size(resident)) {
        const std::uintptr_t end = std::min<std::uintptr_t>(range.to, at + page * std::size(resident));
        if (::mincore(reinterpret_cast<void*>(at), end - at, resident) != 0) break;
        for (std::uintptr_t p = at; p < end; p += page) {
          if ((resident[(p - at) / page] & 1) != 0) visit(p);
        }
      }
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Range& range = ranges[i];
    const std::uintptr_t first = (range.from + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = range.to & ~(huge_page - 1);
    if (!range.anonymous || last <= first) continue;
    // Another launcher collapsing the same pages at once makes it fail for now.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (::madvise(reinterpret_cast<void*>(first), last - first, collapse_advice) == 0 || errno != EAGAIN) break;
    }
  }
  // Pages still shared with the runner are shared with every launcher: each fork of each launcher
  // counts one more user of the same pages, on other processors. A copy of its own here keeps
  // those counts apart.
  each_resident_page(make_page_own);
}

// A launcher: a single-threaded copy of the runner that forks one child per test it is told
// to run, waits for it and reports. It ends when the runner closes its command pipe.
[[noreturn]] void launcher_main(const std::vector<IndexedCase>& tests, const WorkerConfig& config,
                                const std::optional<TimeLimit>& limit, int commands, int reports,
                                std::atomic<pid_t>& group) {
  compact_for_forks();
  ResultBlock result_block;
  for (;;) {
    std::uint64_t position = 0;
    if (!read_u64(commands, position) || position >= tests.size()) ::_exit(0);
    const Report report =
        run_one(tests[position], config, limit, commands, reports, position, result_block, group);
    if (report.ended == Ended::launcher_stopped) ::_exit(0);
    if (write_all(reports, encode_report(report))) ::_exit(0);
  }
}

// The runner's side of one report: the test's result.
FinishedTest finished_from(const IndexedCase& test, const Report& report, const std::optional<TimeLimit>& limit) {
  FinishedTest finished{test.index, test.test.desc, TestOutcome::ok(), std::nullopt, {}};
  OutputBytes output(report.output);
  std::optional<FinishedTest> sent;
  if (report.ended == Ended::sent_result) sent = decode_result(report.result);
  if (sent) {
    finished.outcome = std::move(sent->outcome);
    finished.exec_time = sent->exec_time;
    finished.elapsed = sent->elapsed;
    finished.failure_message = std::move(sent->failure_message);
    output.append(sent->stdout_bytes.view());
  } else {
    const std::optional<TimeLimit> own = limit_for(test.test.desc, limit);
    finished.outcome = TestOutcome::failed_with_message(
        report.ended == Ended::timed_out ? "timed out after " + (own ? own->shown : "?") + " s"
                                         : ended_without_result(report.ending));
    finished.elapsed = report.elapsed;
    finished.over_time_limit = report.ended == Ended::timed_out;
    finished.failure_message = finished.outcome.message;
    // The note that follows starts a line of its own.
    if (!output.empty() && output.view().back() != '\n') output.append("\n");
  }
  finished.stdout_bytes = std::move(output);
  return finished;
}

// The result of a test whose launcher ended before the test's report: nothing says how the test
// went, so it fails.
FinishedTest launcher_ended(const IndexedCase& test) {
  std::string message = "the process that starts the tests' processes ended before this test finished";
  FinishedTest finished{test.index, test.test.desc, TestOutcome::failed_with_message(message), std::nullopt, {}};
  finished.failure_message = std::move(message);
  return finished;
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
  put_u64(out, finished.elapsed.secs);
  put_u64(out, finished.elapsed.nanos);
  put_u64(out, finished.failure_message.size());
  out += finished.failure_message;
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
  std::uint64_t elapsed_secs = 0;
  std::uint64_t elapsed_nanos = 0;
  std::string output;
  if (!in.u64(kind) || kind > static_cast<std::uint64_t>(TestOutcome::Kind::timed_out) ||
      !in.text(finished.outcome.message) || !in.number(finished.outcome.bench.median_ns) ||
      !in.number(finished.outcome.bench.spread_ns) || !in.u64(timed) || !in.u64(secs) ||
      !in.u64(nanos) || nanos >= 1'000'000'000 || !in.u64(elapsed_secs) ||
      !in.u64(elapsed_nanos) || elapsed_nanos >= 1'000'000'000 ||
      !in.text(finished.failure_message) || !in.text(output) || !in.done()) {
    return std::nullopt;
  }
  finished.elapsed = Duration{elapsed_secs, static_cast<std::uint32_t>(elapsed_nanos)};
  finished.outcome.kind = static_cast<TestOutcome::Kind>(kind);
  if (timed != 0) finished.exec_time = Duration{secs, static_cast<std::uint32_t>(nanos)};
  finished.stdout_bytes = OutputBytes(output);
  return finished;
}


ProcessPerTest::ProcessPerTest(WorkerConfig config, std::vector<IndexedCase> tests,
                               std::shared_ptr<ResultChannel> results,
                               std::optional<TimeLimit> limit, std::size_t launchers)
    : config_(std::move(config)),
      tests_(std::move(tests)),
      results_(std::move(results)),
      limit_(std::move(limit)),
      started_(tests_.size()),
      groups_(std::min(std::max<std::size_t>(launchers, 1), tests_.size())) {
  std::size_t runnable = 0;
  for (const IndexedCase& test : tests_) {
    if (!test.test.desc.ignore && !config_.force_ignore) ++runnable;
  }
  launchers = std::min(std::max<std::size_t>(launchers, 1), runnable);
  running_ = std::make_unique<std::optional<RunningTestScope>[]>(launchers);
  readers_.resize(launchers);
  assigned_.resize(launchers);
  ended_.resize(launchers);
  // Every launcher is forked before the first thread here exists: each is single-threaded.
  for (std::size_t number = 0; number < launchers; ++number) fork_launcher();
  // A test is listed with its reader's thread: the readers have all started before the first.
  std::latch readers_known(static_cast<std::ptrdiff_t>(launchers_.size()));
  for (std::size_t number = 0; number < launchers_.size(); ++number) {
    free_.push_back(number);
    launchers_[number].reader = std::thread([this, number, &readers_known] {
      readers_[number] = static_cast<pid_t>(::gettid());
      readers_known.count_down();
      read_reports(number);
    });
  }
  readers_known.wait();
  interrupter_.emplace();
}

ProcessPerTest::ChildGroups::ChildGroups(std::size_t count) : count_(count) {
  if (count_ == 0) return;
  void* memory = ::mmap(nullptr, count_ * sizeof(std::atomic<pid_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    raise_failure("failed to start a process to run tests: " + std::system_category().message(errno));
  }
  groups_ = new (memory) std::atomic<pid_t>[count_];
}

ProcessPerTest::ChildGroups::~ChildGroups() {
  if (groups_ != nullptr) ::munmap(static_cast<void*>(groups_), count_ * sizeof(std::atomic<pid_t>));
}

void ProcessPerTest::fork_launcher() {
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
    raise_failure("failed to start a process to run tests: " + std::system_category().message(errno));
  }
  if (pid == 0) {
    // The other launchers' pipes are theirs: a copy here would keep them from seeing the end.
    for (const Launcher& other : launchers_) {
      ::close(other.commands);
      ::close(other.reports);
    }
    ::close(commands[1]);
    ::close(reports[0]);
    launcher_main(tests_, config_, limit_, commands[0], reports[1], groups_[launchers_.size()]);
  }
  ::close(commands[0]);
  ::close(reports[1]);
  launchers_.push_back(Launcher{pid, commands[1], reports[0], {}});
}

void ProcessPerTest::read_reports(std::size_t number) {
  const int fd = launchers_[number].reports;
  Report report;
  while (read_report(fd, report)) {
    if (report.position >= tests_.size()) break;
    FinishedTest finished = finished_from(tests_[report.position], report, limit_);
    {
      const std::lock_guard<std::mutex> lock(free_mutex_);
      running_[number].reset();
      assigned_[number] = 0;
      free_.push_back(number);
    }
    results_->send(std::move(finished));
  }
  // The launcher has ended: when the runner stopped it, or killed from outside. Its test, if it
  // had one, gets a result all the same, so that the run never waits for it.
  std::size_t lost = 0;
  {
    const std::lock_guard<std::mutex> lock(free_mutex_);
    lost = std::exchange(assigned_[number], 0);
    ended_[number] = true;
    free_.insert(free_.begin(), number);
    running_[number].reset();
  }
  if (lost != 0) results_->send(launcher_ended(tests_[lost - 1]));
}

ProcessPerTest::~ProcessPerTest() {
  stop();
  for (Launcher& launcher : launchers_) {
    if (launcher.reader.joinable()) launcher.reader.join();
    ::close(launcher.reports);
    while (::waitpid(launcher.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (std::size_t number = 0; number < launchers_.size(); ++number) running_[number].reset();
}

void ProcessPerTest::allow(std::size_t count) {
  count = std::min(count, tests_.size());
  while (!stopped_ && allowed_ < count) {
    const std::size_t position = allowed_++;
    const IndexedCase& test = tests_[position];
    if (!test.test.desc.ignore && !config_.force_ignore) start(position);
  }
}

void ProcessPerTest::start(std::size_t position) {
  std::size_t number = 0;
  bool ended = false;
  {
    const std::lock_guard<std::mutex> lock(free_mutex_);
    // The scheduler never has more tests running than there are launchers.
    if (free_.empty()) raise_failure("no process free to run test " + tests_[position].test.desc.name);
    number = free_.back();
    free_.pop_back();
    ended = ended_[number];
    if (ended) {
      free_.insert(free_.begin(), number);
    } else {
      assigned_[number] = position + 1;
      running_[number].emplace(tests_[position].test.desc, readers_[number], groups_[number]);
    }
  }
  started_[position] = std::chrono::steady_clock::now();
  if (ended) {
    results_->send(launcher_ended(tests_[position]));
    return;
  }
  std::string command;
  put_u64(command, position);
  // A launcher that is gone has closed its reports as well: its reader gives the test its result.
  static_cast<void>(write_all(launchers_[number].commands, command));
}

std::optional<RunClock::TimePoint> ProcessPerTest::started_at(std::size_t position) {
  if (position >= allowed_) return std::nullopt;
  return started_[position];
}

bool ProcessPerTest::join(std::size_t) { return false; }

bool ProcessPerTest::rerun(std::size_t position) {
  if (stopped_) return false;
  start(position);
  return true;
}

void ProcessPerTest::stop() noexcept {
  if (stopped_) return;
  stopped_ = true;
  // Each launcher ends the test it runs and then itself.
  for (Launcher& launcher : launchers_) {
    ::close(launcher.commands);
    launcher.commands = -1;
  }
}

}  // namespace testrun
