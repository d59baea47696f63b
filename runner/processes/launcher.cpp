#include "runner/processes/launcher.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif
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
#include "runner/ending/crash_hook.hpp"
#include "runner/notice/failure.hpp"
#include "runner/scheduling/thread_end.hpp"
#include "runner/selection/selection.hpp"
#include "runner/text/process_exit.hpp"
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
  bool skip_text() {
    std::uint64_t size = 0;
    if (!u64(size) || bytes_.size() < size) return false;
    bytes_.remove_prefix(size);
    return true;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

// _exit, called through its address: a call the dynamic linker binds lazily would be looked up
// again in every child, since a child never returns to its launcher to bind it there.
void (*const volatile end_child)(int) = &::_exit;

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
  // The process ends with its test: its thread_local objects go inside the test, as on a
  // thread of its own, instead of never.
  const ThreadOfOneTest ends_with_its_test;
  const FinishedTest finished = run_named_on_this_thread(std::move(test), config);
  std::fflush(stdout);
  std::cout.flush();
  const std::string message = encode_result(finished);
  static_cast<void>(write_all(result, message));
  // The launcher reports as soon as the result is in, not once the process has ended.
  ::close(result);
  end_child(0);
  ::_exit(0);  // never reached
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

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out += text;
}

// Bytes in memory that the launcher's children never get: while a child lives it shares the
// launcher's pages, and a write of the launcher's there would copy the page, or split a huge
// page of it for good. The launcher's work between forks is done here and on its stack.
class PrivateBytes {
 public:
  PrivateBytes() = default;
  ~PrivateBytes() {
    if (memory_ != nullptr) ::munmap(memory_, capacity_);
  }
  PrivateBytes(const PrivateBytes&) = delete;
  PrivateBytes& operator=(const PrivateBytes&) = delete;

  void clear() noexcept { size_ = 0; }
  std::string_view view() const noexcept { return {memory_, size_}; }
  std::size_t size() const noexcept { return size_; }
  // Room for `count` more bytes at end(); false when there is no memory for it.
  bool reserve(std::size_t count) noexcept {
    if (capacity_ - size_ >= count) return true;
    std::size_t wanted = std::max<std::size_t>(capacity_ * 2, 64 * 1024);
    while (wanted - size_ < count) wanted *= 2;
    void* memory = memory_ == nullptr
                       ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : ::mremap(memory_, capacity_, wanted, MREMAP_MAYMOVE);
    if (memory == MAP_FAILED) return false;
    if (memory_ == nullptr) ::madvise(memory, wanted, MADV_DONTFORK);
    memory_ = static_cast<char*>(memory);
    capacity_ = wanted;
    return true;
  }
  char* end() noexcept { return memory_ + size_; }
  void grow(std::size_t count) noexcept { size_ += count; }
  bool append(std::string_view bytes) noexcept {
    if (!reserve(bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(end(), bytes.data(), bytes.size());
    grow(bytes.size());
    return true;
  }
  bool append_u64(std::uint64_t value) noexcept {
    char bytes[8];
    for (int byte = 0; byte < 8; ++byte) bytes[byte] = static_cast<char>((value >> (8 * byte)) & 0xff);
    return append(std::string_view(bytes, sizeof bytes));
  }
  // Overwrites the number at `at`, written by append_u64.
  void set_u64(std::size_t at, std::uint64_t value) noexcept {
    for (int byte = 0; byte < 8; ++byte) memory_[at + byte] = static_cast<char>((value >> (8 * byte)) & 0xff);
  }
  // Appends exactly `count` bytes read from `fd`; false at its end or on an error.
  bool append_read(int fd, std::size_t count) noexcept {
    if (!reserve(count)) return false;
    if (!read_exact(fd, end(), count)) return false;
    grow(count);
    return true;
  }

 private:
  char* memory_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// True when `bytes` is a whole result as encode_result writes it; allocates nothing.
bool whole_result(std::string_view bytes) {
  Reader in(bytes);
  std::uint64_t kind = 0;
  std::uint64_t ignored = 0;
  std::uint64_t nanos = 0;
  std::uint64_t elapsed_nanos = 0;
  return in.u64(kind) && kind <= static_cast<std::uint64_t>(TestOutcome::Kind::timed_out) &&
         in.skip_text() && in.u64(ignored) && in.u64(ignored) && in.u64(ignored) && in.u64(ignored) &&
         in.u64(nanos) && nanos < 1'000'000'000 && in.u64(ignored) && in.u64(elapsed_nanos) &&
         elapsed_nanos < 1'000'000'000 && in.skip_text() && in.skip_text() && in.done();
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
    pollfd watched[3] = {{result, POLLIN, 0}, {commands, POLLIN, 0}, {exited.fd(), POLLIN, 0}};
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
      if (!take()) return after_end();
      // A whole result is all there is to wait for; the child's end is reaped later.
      if (ended != Ended::timed_out && kept && whole_result(message.view())) return Ended::sent_result;
      continue;
    }
    if (watched[2].revents != 0) {
      // All the child wrote is in the pipe by now.
      while (readable_now(result) && take()) {
      }
      return after_end();
    }
  }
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

// True when the process has never had a thread besides the calling one.
bool only_thread() {
#if __has_include(<sys/single_threaded.h>)
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

// The heap's last huge page would reach past its end, where a launcher's forks could only copy
// its pages one by one: grown to the boundary here, in the runner, before a fork ties the heap
// to another process and a later growth would be a mapping of its own, the launchers collapse it
// too. malloc takes a break moved by another for space it does not join to its own, so the
// growth is address space only, never used.
void end_heap_at_huge_page() {
  // Another thread's malloc could move the break at the same time.
  if (sanitized || !only_thread()) return;
  void* const end = ::sbrk(0);
  if (end == reinterpret_cast<void*>(-1)) return;
  const std::uintptr_t tail = reinterpret_cast<std::uintptr_t>(end) & (huge_page - 1);
  if (tail >= huge_page / 8) static_cast<void>(::sbrk(static_cast<std::intptr_t>(huge_page - tail)));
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
  return settings;
}

// A command as encode_command frames it: its position and the size of its name (the head),
// then the name, the descriptor's flags and the time limit.
constexpr std::size_t command_head = 16;

// How many bytes follow `head`; nothing for a size no runner sends.
std::optional<std::size_t> command_rest(std::string_view head) {
  std::uint64_t name_size = 0;
  if (!Reader(head.substr(8, 8)).u64(name_size) || name_size > (std::uint64_t{1} << 32)) return std::nullopt;
  return static_cast<std::size_t>(name_size) + 24;
}

struct Command {
  std::uint64_t position = 0;
  std::string_view name;  // in the framed bytes
  bool ignore = false;
  NamePadding padding = NamePadding::none;
  std::chrono::milliseconds limit{0};  // none when 0
};

// `framed`: one whole command, as read_framed_command took it.
Command parse_command(std::string_view framed) {
  Command command;
  Reader head(framed.substr(0, command_head));
  std::uint64_t name_size = 0;
  head.u64(command.position);
  head.u64(name_size);
  command.name = framed.substr(command_head, name_size);
  Reader flags(framed.substr(command_head + name_size));
  std::uint64_t ignore = 0;
  std::uint64_t padding = 0;
  std::uint64_t limit_ms = 0;
  flags.u64(ignore);
  flags.u64(padding);
  flags.u64(limit_ms);
  command.limit = std::chrono::milliseconds(limit_ms);
  command.ignore = ignore != 0;
  command.padding = padding != 0 ? NamePadding::pad_on_right : NamePadding::none;
  return command;
}

// One command into `framed`, in two reads: the child's side.
bool read_framed_command(int fd, std::string& framed) {
  framed.resize(command_head);
  if (!read_exact(fd, framed.data(), command_head)) return false;
  const std::optional<std::size_t> rest = command_rest(framed);
  if (!rest) return false;
  framed.resize(command_head + *rest);
  return read_exact(fd, framed.data() + command_head, *rest);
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

// The processors the runner may use, and the one a launcher keeps to. A fork makes every
// processor the forking process has run on flush its address translations, and a child woken
// where its launcher waits starts without waking another processor. A test gets them all back.
class Processors {
 public:
  // Keeps the calling process to the `number`th allowed processor, round robin; where the
  // system refuses, nothing changes.
  explicit Processors(std::size_t number) {
    if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    const int count = CPU_COUNT(&allowed_);
    if (count <= 1) return;
    std::size_t wanted = number % static_cast<std::size_t>(count);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed_) || wanted-- != 0) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  // Gives the calling process all the allowed processors again.
  void release() const noexcept {
    if (pinned_) ::sched_setaffinity(0, sizeof allowed_, &allowed_);
  }

 private:
  cpu_set_t allowed_{};
  bool pinned_ = false;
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
  ::dup2(STDERR_FILENO, STDERR_FILENO);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  ::prctl(PR_SET_NAME, name);
}

// A child forked before its test is known: it waits on `start` for the command the launcher
// passes on, so that no test waits for a fork.
struct Spare {
  pid_t pid = -1;
  Descriptor start;   // write end
  Descriptor result;  // read end: the child's result
  Descriptor output;  // the child's descriptors 1 and 2 with capture on, else none
};

// The child's side of a spare: the test the launcher names. Never returns.
[[noreturn]] void spare_main(const TestsByName& tests, const LaunchSettings& settings,
                             const Processors& processors, int start, int result, int output) {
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
  run_child(std::move(test), settings.config, result, output);
}

// Nothing, with errno set, when the system refuses. The child gets none of `running`'s
// descriptors: a test's process holds no other test's output.
std::optional<Spare> fork_spare(const TestsByName& tests, const LaunchSettings& settings,
                                const Processors& processors, int commands, int reports,
                                const std::optional<Spare>& running) {
  int start[2];
  if (::pipe2(start, O_CLOEXEC) != 0) return std::nullopt;
  Spare spare{-1, Descriptor(start[1]), Descriptor(), Descriptor()};
  const Descriptor start_read(start[0]);
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return std::nullopt;
  spare.result = Descriptor(result[0]);
  const Descriptor result_write(result[1]);
  if (settings.config.capture) {
    spare.output = Descriptor(::memfd_create(child_output_name.data(), MFD_CLOEXEC));
    if (spare.output.get() < 0) return std::nullopt;
  }
  spare.pid = ::fork();
  if (spare.pid < 0) return std::nullopt;
  if (spare.pid == 0) {
    ::setpgid(0, 0);
    // A process the test leaves behind must not keep the launcher's pipes open.
    for (const int fd : {commands, reports, spare.start.get(), spare.result.get()}) ::close(fd);
    if (running) {
      for (const int fd : {running->result.get(), running->output.get()}) {
        if (fd >= 0) ::close(fd);
      }
    }
    spare_main(tests, settings, processors, start_read.get(), result_write.get(), spare.output.get());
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
        // A child that is gone already ends the same way as one that dies in its test.
        static_cast<void>(write_all(running->start.get(), command.view()));
        running->start.reset();
        group.store(running->pid);
        std::optional<RunClock::TimePoint> limit_at;
        if (taken.limit.count() != 0) limit_at = started + taken.limit;
        ended = await_child(running->pid, running->result.get(), commands, limit_at, result);
        if (ended == Ended::launcher_stopped) end_launcher(spare);
        if (ended == Ended::sent_result && !whole_result(result.view())) ended = Ended::died;
        // A child that sent its whole result is reaped once its report is out: ending a
        // process takes a while.
        if (ended != Ended::sent_result) ending = reap(running->pid);
        group.store(0);
        elapsed = Duration::from_chrono(std::chrono::steady_clock::now() - started);
      }
    }
    report.clear();
    bool built = report.append_u64(position) && report.append_u64(static_cast<std::uint64_t>(ended)) &&
                 report.append_u64(ending.signalled ? 1 : 0) &&
                 report.append_u64(static_cast<std::uint64_t>(ending.code)) &&
                 report.append_u64(result.size()) && report.append(result.view());
    if (!refused.empty()) {
      built = built && report.append_u64(refused.size()) && report.append(refused);
    } else {
      built = built && append_output(report, running ? running->output.get() : -1);
    }
    built = built && report.append_u64(elapsed.secs) && report.append_u64(elapsed.nanos);
    // Without memory for the report the runner fails the test as one whose launcher ended.
    if (!built || write_all(reports, report.view())) end_launcher(spare);
    // The next test's process, while the runner takes this report: the child that takes its
    // command runs on the processor its launcher keeps to, which a fork would hold meanwhile.
    if (!spare) spare = fork_spare(tests, *settings, processors, commands, reports, running);
    if (running && ended == Ended::sent_result) reap(running->pid);
  }
}

// How often a report reader looks whether its launcher was stopped.
constexpr int stop_check_ms = 100;

// Lets a child that a signal stopped go on; a child that runs, or that a debugger holds, is left
// alone.
void continue_if_stopped(pid_t child) noexcept {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == child &&
      info.si_code == CLD_STOPPED) {
    ::kill(child, SIGCONT);
  }
}

}  // namespace

bool ReportReader::fill(std::size_t wanted) {
  if (taken_ > 0 && taken_ * 2 >= buffer_.size()) {
    buffer_.erase(0, taken_);
    taken_ = 0;
  }
  while (buffer_.size() - taken_ < wanted) {
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, stop_check_ms);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      continue_if_stopped(launcher_);
      continue;
    }
    char block[65536];
    const ssize_t got = ::read(fd_, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_.append(block, static_cast<std::size_t>(got));
  }
  return true;
}

bool ReportReader::u64(std::uint64_t& value) {
  if (!fill(8)) return false;
  Reader(std::string_view(buffer_).substr(taken_, 8)).u64(value);
  taken_ += 8;
  return true;
}

bool ReportReader::text(std::string& value) {
  std::uint64_t size = 0;
  if (!u64(size) || !fill(static_cast<std::size_t>(size))) return false;
  value.assign(buffer_, taken_, static_cast<std::size_t>(size));
  taken_ += static_cast<std::size_t>(size);
  return true;
}

bool ReportReader::next(Report& report) {
  std::uint64_t ended = 0;
  std::uint64_t signalled = 0;
  std::uint64_t code = 0;
  std::uint64_t secs = 0;
  std::uint64_t nanos = 0;
  if (!u64(report.position) || !u64(ended) || !u64(signalled) || !u64(code) || !text(report.result) ||
      !text(report.output) || !u64(secs) || !u64(nanos)) {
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
  return out;
}

std::string encode_command(std::uint64_t position, const TestDescriptor& desc, std::chrono::milliseconds limit) {
  std::string out;
  put_u64(out, position);
  put_text(out, desc.name);
  put_u64(out, desc.ignore ? 1 : 0);
  put_u64(out, desc.padding == NamePadding::pad_on_right ? 1 : 0);
  put_u64(out, static_cast<std::uint64_t>(limit.count()));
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
