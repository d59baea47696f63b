#include "runner/processes/wire.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testrun {
namespace wire {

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

}  // namespace wire

namespace {

using wire::read_exact;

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

}  // namespace

namespace wire {

bool whole_result(std::string_view bytes) {
  Reader in(bytes);
  std::uint64_t kind = 0;
  std::uint64_t ignored = 0;
  std::uint64_t nanos = 0;
  std::uint64_t elapsed_nanos = 0;
  return in.u64(kind) && kind <= static_cast<std::uint64_t>(TestOutcome::Kind::timed_out) &&
         in.skip_text() && in.u64(ignored) && in.u64(ignored) && in.u64(ignored) && in.u64(ignored) &&
         in.u64(nanos) && nanos < 1'000'000'000 && in.u64(ignored) && in.u64(elapsed_nanos) &&
         elapsed_nanos < 1'000'000'000 && in.skip_text() && in.u64(ignored) && in.skip_text() &&
         in.skip_text() && in.done();
}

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

std::optional<std::size_t> command_rest(std::string_view head) {
  std::uint64_t name_size = 0;
  if (!Reader(head.substr(8, 8)).u64(name_size) || name_size > (std::uint64_t{1} << 32)) return std::nullopt;
  return static_cast<std::size_t>(name_size) + 24;
}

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

bool read_framed_command(int fd, std::string& framed) {
  framed.resize(command_head);
  if (!read_exact(fd, framed.data(), command_head)) return false;
  const std::optional<std::size_t> rest = command_rest(framed);
  if (!rest) return false;
  framed.resize(command_head + *rest);
  return read_exact(fd, framed.data() + command_head, *rest);
}

}  // namespace wire

bool ReportReader::fill(std::size_t wanted) {
  if (taken_ > 0 && taken_ * 2 >= buffer_.size()) {
    buffer_.erase(0, taken_);
    taken_ = 0;
  }
  while (buffer_.size() - taken_ < wanted) {
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, waiting_ ? static_cast<int>(wait_check.count()) : -1);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (waiting_) waiting_();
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
  // A skip's reason, which the test gives as it runs.
  const std::optional<std::string>& reason = finished.descriptor.ignore_message;
  put_u64(out, reason ? 1 : 0);
  put_text(out, reason.value_or(""));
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
  std::uint64_t has_reason = 0;
  std::string reason;
  if (!in.u64(kind) || kind > static_cast<std::uint64_t>(TestOutcome::Kind::timed_out) ||
      !in.text(finished.outcome.message) || !in.number(finished.outcome.bench.median_ns) ||
      !in.number(finished.outcome.bench.spread_ns) || !in.u64(timed) || !in.u64(secs) ||
      !in.u64(nanos) || nanos >= 1'000'000'000 || !in.u64(elapsed_secs) ||
      !in.u64(elapsed_nanos) || elapsed_nanos >= 1'000'000'000 ||
      !in.text(finished.failure_message) || !in.u64(has_reason) || !in.text(reason) || !in.text(output) ||
      !in.done()) {
    return std::nullopt;
  }
  if (has_reason != 0) finished.descriptor.ignore_message = std::move(reason);
  finished.elapsed = Duration{elapsed_secs, static_cast<std::uint32_t>(elapsed_nanos)};
  finished.outcome.kind = static_cast<TestOutcome::Kind>(kind);
  if (timed != 0) finished.exec_time = Duration{secs, static_cast<std::uint32_t>(nanos)};
  finished.stdout_bytes = OutputBytes(output);
  return finished;
}

}  // namespace testrun
