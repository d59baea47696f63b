#include "runner/processes/fork_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>

namespace testrun {
namespace {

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

// True when the process has never had a thread besides the calling one.
bool only_thread() {
#if __has_include(<sys/single_threaded.h>)
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

}  // namespace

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

}  // namespace testrun
