#include "runner/execution/launcher.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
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
#include "runner/execution/crash_hook.hpp"
#include "runner/notice/failure.hpp"
#include "runner/selection/selection.hpp"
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
  // Pages still shared with the runner are shared with every launcher: each fork of each launcher
  // counts one more user of the same pages, on other processors, and launchers collapsing the
  // same pages at once keep each other from it. A copy of its own here keeps them apart.
  each_resident_page(make_page_own);
  for (std::size_t i = 0; i < count; ++i) {
    const Range& range = ranges[i];
    const std::uintptr_t first = (range.from + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = range.to & ~(huge_page - 1);
    if (!range.anonymous || last <= first) continue;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (::madvise(reinterpret_cast<void*>(first), last - first, collapse_advice) == 0 || errno != EAGAIN) break;
    }
  }
}

void put_duration(std::string& out, Duration duration) {
  put_u64(out, duration.secs);
  put_u64(out, duration.nanos);
}

bool read_duration(int fd, Duration& duration) {
  std::uint64_t secs = 0;
  std::uint64_t nanos = 0;
  if (!read_u64(fd, secs) || !read_u64(fd, nanos) || nanos >= 1'000'000'000) return false;
  duration = Duration{secs, static_cast<std::uint32_t>(nanos)};
  return true;
}

bool read_limits(int fd, ExecTimeLimits& limits) {
  return read_duration(fd, limits.warn) && read_duration(fd, limits.critical);
}

// Nothing when the runner has gone before it sent them.
std::optional<LaunchSettings> read_settings(int fd) {
  LaunchSettings settings;
  WorkerConfig& config = settings.config;
  std::uint64_t capture = 0;
  std::uint64_t force_ignore = 0;
  std::uint64_t measure = 0;
  std::uint64_t timed = 0;
  if (!read_u64(fd, capture) || !read_u64(fd, force_ignore) || !read_u64(fd, measure) ||
      !read_u64(fd, timed)) {
    return std::nullopt;
  }
  config.capture = capture != 0;
  config.force_ignore = force_ignore != 0;
  config.measure_benchmarks = measure != 0;
  if (timed != 0) {
    ExecTimeSettings& times = config.time_settings.emplace();
    std::uint64_t fail_on_critical = 0;
    if (!read_limits(fd, times.unit) || !read_limits(fd, times.integration) ||
        !read_limits(fd, times.documentation) || !read_u64(fd, fail_on_critical)) {
      return std::nullopt;
    }
    times.fail_on_critical = fail_on_critical != 0;
  }
  std::uint64_t limited = 0;
  if (!read_u64(fd, limited)) return std::nullopt;
  if (limited != 0) {
    TimeLimit& limit = settings.limit.emplace();
    std::uint64_t millis = 0;
    if (!read_u64(fd, millis) || !read_text(fd, limit.shown)) return std::nullopt;
    limit.length = std::chrono::milliseconds(millis);
  }
  return settings;
}

struct Command {
  std::uint64_t position = 0;
  std::string name;
  bool ignore = false;
  NamePadding padding = NamePadding::none;
};

bool read_command(int fd, Command& command) {
  std::uint64_t ignore = 0;
  std::uint64_t padding = 0;
  if (!read_u64(fd, command.position) || !read_text(fd, command.name) || !read_u64(fd, ignore) ||
      !read_u64(fd, padding)) {
    return false;
  }
  command.ignore = ignore != 0;
  command.padding = padding != 0 ? NamePadding::pad_on_right : NamePadding::none;
  return true;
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

// A launcher: it forks one child per test it is told to run, waits for it and reports. The
// runner's settings come first. It ends when the runner closes its command pipe.
[[noreturn]] void launcher_main(TestList source, pid_t runner, int commands, int reports,
                                std::atomic<pid_t>& group) {
  const std::optional<LaunchSettings> settings = read_settings(commands);
  if (!settings) ::_exit(0);
  // The state a test finds in the runner: its streams, and hooks that leave a forked child's
  // crash, signal or exit to the child.
  install_output_capture();
  const CrashHook hook(false, runner);
  const TestsByName tests(source);
  compact_for_forks();
  ResultBlock result_block;
  for (;;) {
    Command command;
    if (!read_command(commands, command)) ::_exit(0);
    Report report;
    report.position = command.position;
    report.ended = Ended::unknown_test;
    if (const TestCase* const found = tests.find(command.name)) {
      IndexedCase test{command.position, *found};
      test.test.desc.ignore = command.ignore;
      test.test.desc.padding = command.padding;
      test.test.testfn = function_to_run(std::move(test.test.testfn), settings->config.measure_benchmarks);
      report = run_one(test, settings->config, settings->limit, commands, reports, command.position,
                       result_block, group);
    }
    if (report.ended == Ended::launcher_stopped) ::_exit(0);
    if (write_all(reports, encode_report(report))) ::_exit(0);
  }
}

}  // namespace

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


std::string encode_settings(const LaunchSettings& settings) {
  const WorkerConfig& config = settings.config;
  std::string out;
  put_u64(out, config.capture ? 1 : 0);
  put_u64(out, config.force_ignore ? 1 : 0);
  put_u64(out, config.measure_benchmarks ? 1 : 0);
  put_u64(out, config.time_settings ? 1 : 0);
  if (const std::optional<ExecTimeSettings>& times = config.time_settings) {
    for (const ExecTimeLimits* limits : {&times->unit, &times->integration, &times->documentation}) {
      put_duration(out, limits->warn);
      put_duration(out, limits->critical);
    }
    put_u64(out, times->fail_on_critical ? 1 : 0);
  }
  put_u64(out, settings.limit ? 1 : 0);
  if (const std::optional<TimeLimit>& limit = settings.limit) {
    put_u64(out, static_cast<std::uint64_t>(limit->length.count()));
    put_text(out, limit->shown);
  }
  return out;
}

std::string encode_command(std::uint64_t position, const TestDescriptor& desc) {
  std::string out;
  put_u64(out, position);
  put_text(out, desc.name);
  put_u64(out, desc.ignore ? 1 : 0);
  put_u64(out, desc.padding == NamePadding::pad_on_right ? 1 : 0);
  return out;
}

void LauncherPool::SharedGroups::operator()(std::atomic<pid_t>* groups) const noexcept {
  ::munmap(static_cast<void*>(groups), count * sizeof(std::atomic<pid_t>));
}

LauncherPool::LauncherPool(std::size_t count, TestList source) {
  if (count == 0) return;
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
        launcher_main(source, runner, commands[0], reports[1], groups_[number]);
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

void LauncherPool::close_commands() noexcept {
  for (Ends& ends : ends_) {
    if (ends.commands >= 0) ::close(ends.commands);
    ends.commands = -1;
  }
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

}  // namespace testrun
