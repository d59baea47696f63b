#include "runner/ending/engine_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace testrun {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Which files a marker may take over: the premature-exit file only an empty one, which an
// earlier run left, since it is removed at the end; the shard-status file any regular file,
// whose contents touching leaves as they are.
enum class TakesOver { empty_file, regular_file };

struct MarkerRules {
  const char* variable;
  TakesOver takes_over;
  const char* rule;  // what the run does with the path, for the refusal
};

constexpr MarkerRules premature_exit_rules{
    "TEST_PREMATURE_EXIT_FILE", TakesOver::empty_file,
    "the run makes that file where nothing stands, or takes over an empty one an earlier run left, "
    "and removes it at its end"};
constexpr MarkerRules shard_status_rules{
    "TEST_SHARD_STATUS_FILE", TakesOver::regular_file,
    "the run makes that file where nothing stands, or touches a regular file there"};

const char* kind_of(const struct stat& st, TakesOver takes_over) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISREG(st.st_mode) && st.st_size != 0 && takes_over == TakesOver::empty_file) return "a file that is not empty";
  return nullptr;
}

MarkerRefused refused(const MarkerRules& rules, const std::string& path, const char* kind) {
  return {std::string(rules.variable) + " names " + path + ", " + kind + ": " + rules.rule};
}

struct Made {
  struct stat st;
};

// Opens the marker for `futimens`, never through a link and never a device or a pipe: an open
// of a named pipe would wait for a reader, a device would be written.
std::variant<Made, std::error_code, MarkerRefused> make_marker(const std::string& path, const MarkerRules& rules) {
  constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
  if (fd < 0 && errno == EEXIST) {
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0) return last_error();
    if (const char* kind = kind_of(there, rules.takes_over)) return refused(rules, path, kind);
    fd = ::open(path.c_str(), flags | O_NONBLOCK);
    if (fd < 0 && errno == ELOOP) return refused(rules, path, "a symbolic link");
    if (fd >= 0) {
      // What was opened must still be the file looked at.
      struct stat opened {};
      const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == there.st_dev &&
                        opened.st_ino == there.st_ino && kind_of(opened, rules.takes_over) == nullptr;
      if (!same) {
        ::close(fd);
        return refused(rules, path, "a file that changed while the run looked at it");
      }
    }
  }
  if (fd < 0) return last_error();
  Made made{};
  std::error_code error;
  if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &made.st) != 0) error = last_error();
  ::close(fd);
  if (error) return error;
  return made;
}

}  // namespace

std::variant<EngineFiles, std::error_code, MarkerRefused> EngineFiles::create(const EngineProtocol& protocol) {
  EngineFiles files;
  if (protocol.premature_exit_file) {
    auto marker = make_marker(*protocol.premature_exit_file, premature_exit_rules);
    if (auto* error = std::get_if<std::error_code>(&marker)) return *error;
    if (auto* refusal = std::get_if<MarkerRefused>(&marker)) return std::move(*refusal);
    const struct stat& st = std::get<Made>(marker).st;
    files.premature_exit_file_ = *protocol.premature_exit_file;
    files.device_ = static_cast<std::uint64_t>(st.st_dev);
    files.inode_ = static_cast<std::uint64_t>(st.st_ino);
  }
  if (protocol.shard && protocol.shard_status_file) {
    auto status = make_marker(*protocol.shard_status_file, shard_status_rules);
    if (auto* error = std::get_if<std::error_code>(&status)) return *error;
    if (auto* refusal = std::get_if<MarkerRefused>(&status)) return std::move(*refusal);
  }
  return files;
}

EngineFiles::EngineFiles(EngineFiles&& other) noexcept
    : premature_exit_file_(std::exchange(other.premature_exit_file_, {})),
      device_(other.device_),
      inode_(other.inode_) {}

EngineFiles& EngineFiles::operator=(EngineFiles&& other) noexcept {
  if (this != &other) {
    EngineFiles old(std::move(*this));
    premature_exit_file_ = std::exchange(other.premature_exit_file_, {});
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

EngineFiles::~EngineFiles() {
  if (premature_exit_file_.empty()) return;
  struct stat st {};
  if (::lstat(premature_exit_file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<std::uint64_t>(st.st_dev) != device_ || static_cast<std::uint64_t>(st.st_ino) != inode_) return;
  ::unlink(premature_exit_file_.c_str());
}

}  // namespace testrun
