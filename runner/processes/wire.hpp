#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runner/scheduling/test_boundary.hpp"
#include "testrun/register.hpp"

namespace testrun {

// How a child process ended, as waitpid told it.
struct ChildEnding {
  bool signalled = false;
  int code = 0;  // the signal, or the exit status
};

// The result a child sends its launcher, without what the runner knows already (the test) or
// reads itself (the output).
std::string encode_result(const FinishedTest& finished);
// Nothing when `bytes` is not a whole result: the child died while it wrote.
std::optional<FinishedTest> decode_result(std::string_view bytes);

// What the runner tells its launchers once, before the first test.
struct LaunchSettings {
  WorkerConfig config;
};

// How a child ended, as its launcher tells the runner.
enum class Ended : std::uint64_t { sent_result, died, timed_out, launcher_stopped, unknown_test };

// What a launcher reports for one test.
struct Report {
  std::uint64_t position = 0;
  Ended ended = Ended::died;
  ChildEnding ending;
  std::string result;  // what the child sent, whole or not
  std::string output;
  Duration elapsed{};  // from the fork to the child's end, for a child that sent nothing
};

// A launcher's reports, from its report pipe, taking whatever the pipe holds at a time. While the
// pipe stays empty, `waiting` is called every wait_check.
class ReportReader {
 public:
  static constexpr std::chrono::milliseconds wait_check{100};

  explicit ReportReader(int fd, std::function<void()> waiting = {}) : fd_(fd), waiting_(std::move(waiting)) {}
  // False once the launcher has gone.
  bool next(Report& report);

 private:
  bool fill(std::size_t wanted);
  bool u64(std::uint64_t& value);
  bool text(std::string& value);

  int fd_;
  std::function<void()> waiting_;
  std::string buffer_;
  std::size_t taken_ = 0;
};

std::string encode_settings(const LaunchSettings& settings);
// The test at `position` of the runner's list: found by name among the launcher's tests, with
// the descriptor's fields that the selection sets, and its time limit (0 for none).
std::string encode_command(std::uint64_t position, const TestDescriptor& desc, std::chrono::milliseconds limit);

// What the launchers' side of the wire reads and checks.
namespace wire {

// Every field on the wire is a number, eight bytes with the least significant first, or a
// text: its size as a number, then its bytes.
inline constexpr std::size_t number_size = 8;

inline void store_u64(char* at, std::uint64_t value) noexcept {
  for (std::size_t byte = 0; byte < number_size; ++byte) at[byte] = static_cast<char>((value >> (8 * byte)) & 0xff);
}

inline std::uint64_t load_u64(const char* at) noexcept {
  std::uint64_t value = 0;
  for (std::size_t byte = 0; byte < number_size; ++byte) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[byte])) << (8 * byte);
  }
  return value;
}

// Exactly `size` bytes from `fd`; false at its end or on an error.
bool read_exact(int fd, void* into, std::size_t size);

// True when `bytes` is a whole result as encode_result writes it; allocates nothing.
bool whole_result(std::string_view bytes);

// The settings encode_settings wrote; nothing when the runner has gone before it sent them.
std::optional<LaunchSettings> read_settings(int fd);

// A command as encode_command frames it: its position and the size of its name (the head),
// then the name, the descriptor's flags and the time limit.
inline constexpr std::size_t command_head = 16;

// How many bytes follow `head`; nothing for a size no runner sends.
std::optional<std::size_t> command_rest(std::string_view head);

struct Command {
  std::uint64_t position = 0;
  std::string_view name;  // in the framed bytes
  bool ignore = false;
  NamePadding padding = NamePadding::none;
  std::chrono::milliseconds limit{0};  // none when 0
};

// `framed`: one whole command, as read_framed_command took it.
Command parse_command(std::string_view framed);

// One command into `framed`, in two reads: the child's side.
bool read_framed_command(int fd, std::string& framed);

// A launcher's report as the wire carries it. Each side holds the texts its own way: the
// launcher's output is the child's output file, copied in as it is read.
template <class Result, class Output>
struct ReportFields {
  std::uint64_t position = 0;
  std::uint64_t ended = 0;  // an Ended
  std::uint64_t signalled = 0;
  std::uint64_t code = 0;
  Result result{};
  Output output{};
  std::uint64_t elapsed_secs = 0;
  std::uint64_t elapsed_nanos = 0;
};

// The one layout of a report: every field in order, through the launcher's writer or the
// runner's ReportReader.
template <class Io, class Fields>
bool report_fields(Io& io, Fields& f) {
  return io.u64(f.position) && io.u64(f.ended) && io.u64(f.signalled) && io.u64(f.code) && io.text(f.result) &&
         io.text(f.output) && io.u64(f.elapsed_secs) && io.u64(f.elapsed_nanos);
}

}  // namespace wire
}  // namespace testrun
