#include "runner/report/output.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "runner/report/terminal.hpp"
#include "runner/text/env.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

// Standard output, unbuffered: every write reaches the descriptor before it returns.
class StdoutOutput final : public ReportOutput {
 public:
  explicit StdoutOutput(int fd) : file_(fd) {}
  std::error_code write_all(std::string_view bytes) override {
    if (std::error_code error = file_.check()) return error;
    return testrun::write_all(file_.fd(), bytes);
  }
  std::error_code flush() override { return {}; }

 private:
  DescriptorFile file_;
};

class StringOutput final : public ReportOutput {
 public:
  StringOutput(std::shared_ptr<std::string> sink, bool as_color_terminal)
      : sink_(std::move(sink)), color_(as_color_terminal) {}

  std::error_code write_all(std::string_view bytes) override {
    sink_->append(bytes);
    return {};
  }
  std::error_code flush() override { return {}; }
  bool is_color_terminal() const override { return color_; }
  std::error_code set_foreground(TermColor color) override {
    if (color_) *sink_ += "{color:" + std::to_string(static_cast<int>(color)) + "}";
    return {};
  }
  std::error_code reset_colors() override {
    if (color_) *sink_ += "{reset}";
    return {};
  }

 private:
  std::shared_ptr<std::string> sink_;
  bool color_;
};

enum class DescriptorFault { replaced = 1 };

class DescriptorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "testrun.descriptor"; }
  std::string message(int /*value*/) const override {
    return "the report's descriptor was closed, and its number now refers to another file";
  }
};

// The C library's fstat may go through fstatat with an empty path, which costs a path lookup
// on every report write; the plain system call does not.
int status_of(int fd, struct stat& status) noexcept {
#if defined(SYS_fstat)
  return static_cast<int>(::syscall(SYS_fstat, fd, &status));
#else
  return ::fstat(fd, &status);
#endif
}

// Initialised before main, so a crash path can name the error without a guard.
const DescriptorCategory descriptor_category;

}  // namespace

DescriptorFile::DescriptorFile(int fd) noexcept : fd_(fd) {
  struct stat status {};
  if (status_of(fd, status) != 0) return;
  known_ = true;
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

std::error_code DescriptorFile::check() const noexcept {
  struct stat status {};
  if (!known_) return {EBADF, std::system_category()};
  if (status_of(fd_, status) != 0) return {errno, std::system_category()};
  if (status.st_dev == device_ && status.st_ino == inode_) return {};
  return {static_cast<int>(DescriptorFault::replaced), descriptor_category};
}

std::error_code ColorTerminal::set_foreground(TermColor color) {
  const auto n = static_cast<std::size_t>(color);
  if (n >= description_.foreground.size() || description_.foreground[n].empty()) return {};
  return base_->write_all(description_.foreground[n]);
}

std::error_code ColorTerminal::reset_colors() {
  if (description_.reset.empty()) return {};
  return base_->write_all(description_.reset);
}

TermDescription builtin_8_color_description() {
  TermDescription description;
  for (char digit = '0'; digit <= '7'; ++digit) {
    const auto n = static_cast<std::size_t>(digit - '0');
    description.foreground[n] = std::string("\x1b[3") + digit + "m";
  }
  description.reset = "\x1b[0m";
  return description;
}

std::unique_ptr<ReportOutput> choose_console_terminal(const std::optional<std::string>& term,
                                                      const std::optional<std::string>& msyscon,
                                                      std::unique_ptr<ReportOutput> base) {
  if (term) {
    if (std::optional<TermDescription> description = read_terminfo(*term)) {
      return std::make_unique<ColorTerminal>(std::move(base), std::move(*description));
    }
    if (msyscon == "mintty.exe") {
      return std::make_unique<ColorTerminal>(std::move(base), builtin_8_color_description());
    }
  }
  return std::make_unique<NoEffectColorTerminal>(std::move(base));
}

std::unique_ptr<ReportOutput> open_console_terminal(int fd) {
  return choose_console_terminal(env_text("TERM"), env_text("MSYSCON"), plain_stdout(fd));
}

std::unique_ptr<ReportOutput> plain_stdout(int fd) { return std::make_unique<StdoutOutput>(fd); }

std::unique_ptr<ReportOutput> string_output(std::shared_ptr<std::string> sink,
                                            bool as_color_terminal) {
  return std::make_unique<StringOutput>(std::move(sink), as_color_terminal);
}

}  // namespace testrun
