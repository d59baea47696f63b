#include "runner/report/file_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

// Should a test close the descriptor, the document is lost with an error, never written into,
// nor closed with, a file that took its number.
class FileOutput final : public ReportOutput {
 public:
  explicit FileOutput(int fd) : file_(fd) {}
  ~FileOutput() override {
    if (file_.unchanged()) ::close(file_.fd());
  }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  std::error_code write_all(std::string_view bytes) override {
    if (std::error_code error = file_.check()) return error;
    return testrun::write_all(file_.fd(), bytes);
  }
  std::error_code flush() override { return {}; }

 private:
  DescriptorFile file_;
};

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

IoResult<std::unique_ptr<ReportOutput>> open_file_output(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  // With a standard descriptor closed at start the file would take its number, and the
  // console's text would land in it.
  if (fd <= STDERR_FILENO) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const std::error_code error = moved < 0 ? last_error() : std::error_code();
    ::close(fd);
    if (error) return error;
    fd = moved;
  }
  return std::unique_ptr<ReportOutput>(std::make_unique<FileOutput>(fd));
}

}  // namespace testrun
