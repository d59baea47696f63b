#include "runner/options/cpu_limit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

namespace testrun {
namespace {

// Small files of /proc and /sys, read whole without a stream: this runs at every start.
std::optional<std::string> file_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::int64_t> integer(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Processors' worth of a quota per period, rounded up; nothing for no quota.
std::optional<std::size_t> processors_of(std::optional<std::int64_t> quota,
                                         std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<std::size_t>((*quota + *period - 1) / *period);
}

// A v2 `cpu.max`: "max PERIOD" or "QUOTA PERIOD".
std::optional<std::size_t> v2_limit(const std::string& dir) {
  const std::optional<std::string> text = file_text(dir + "/cpu.max");
  if (!text) return std::nullopt;
  const std::vector<std::string_view> words = split(*text, ' ');
  if (words.size() != 2 || words[0] == "max") return std::nullopt;
  return processors_of(integer(words[0]), integer(words[1]));
}

// v1: a quota of -1 is none.
std::optional<std::size_t> v1_limit(const std::string& dir) {
  const std::optional<std::string> quota = file_text(dir + "/cpu.cfs_quota_us");
  if (!quota || quota->starts_with("-1")) return std::nullopt;
  const std::optional<std::string> period = file_text(dir + "/cpu.cfs_period_us");
  if (!period) return std::nullopt;
  return processors_of(integer(*quota), integer(*period));
}

std::optional<std::size_t> least(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The least limit of the cgroup at `path` in the hierarchy mounted at `mount` and of every one
// above it. A container's mount shows its own cgroup at the mount point while the path names
// the host's: the directories the mount lacks hold no files, and the walk ends at the point.
template <class Limit>
std::optional<std::size_t> hierarchy_limit(const std::string& mount, std::string_view path, Limit limit_of) {
  std::vector<std::string_view> parts;
  for (const std::string_view part : split(path, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  std::string dir = mount;
  std::optional<std::size_t> limit = limit_of(dir);
  for (const std::string_view part : parts) {
    (dir += '/') += part;
    limit = least(limit, limit_of(dir));
  }
  return limit;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

std::optional<cpu_set_t> allowed_processor_set() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  return set;
}

// The hierarchies where systems mount them (reading the mount table would cost more than all
// the rest at every start): v2 at /sys/fs/cgroup, or /sys/fs/cgroup/unified beside v1; v1's cpu
// controller under its controller list ("cpu,cpuacct") or "cpu".
std::optional<std::size_t> cgroup_cpu_limit(const std::string& root) {
  const std::optional<std::string> groups = file_text(root + "/proc/self/cgroup");
  if (!groups) return std::nullopt;
  const std::string base = root + "/sys/fs/cgroup";
  std::optional<std::size_t> limit;
  for (const std::string_view line : split(*groups, '\n')) {
    // ID:CONTROLLERS:PATH
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      const std::string unified = base + "/unified";
      limit = least(limit, hierarchy_limit(exists(unified) ? unified : base, path, v2_limit));
      continue;
    }
    const std::vector<std::string_view> names = split(controllers, ',');
    if (std::find(names.begin(), names.end(), std::string_view("cpu")) == names.end()) continue;
    const std::string listed = base + "/" + std::string(controllers);
    limit = least(limit, hierarchy_limit(exists(listed) ? listed : base + "/cpu", path, v1_limit));
  }
  return limit;
}

std::size_t usable_processors(const CpuFacts& facts) noexcept {
  std::optional<std::size_t> count;
  for (const std::optional<std::size_t>& fact : {facts.system, facts.affinity, facts.quota}) {
    if (fact && *fact > 0) count = least(count, fact);
  }
  return count.value_or(1);
}

std::size_t usable_processors() {
  static const std::size_t count = [] {
    CpuFacts facts;
    // The kernel gives the mask within the processors that are on, so the system's count is
    // needed only where the mask is not known.
    if (const std::optional<cpu_set_t> set = allowed_processor_set()) {
      facts.affinity = static_cast<std::size_t>(CPU_COUNT(&*set));
    } else if (const unsigned system = std::thread::hardware_concurrency(); system != 0) {
      facts.system = system;
    }
    facts.quota = cgroup_cpu_limit("");
    return usable_processors(facts);
  }();
  return count;
}

}  // namespace testrun
