#include "runner/processes/wire.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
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

using wire::load_u64;
using wire::number_size;

void put_u64(std::string& out, std::uint64_t value) {
  char bytes[number_size];
  wire::store_u64(bytes, value);
  out.append(bytes, number_size);
}

void put_double(std::string& out, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  put_u64(out, bits);
}

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out += text;
}

// Writes the fields given to it, for the layouts that both write and read through one list.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  bool u64(std::uint64_t value) {
    put_u64(out_, value);
    return true;
  }
  bool number(double value) {
    put_double(out_, value);
    return true;
  }
  bool text(std::string_view value) {
    put_text(out_, value);
    return true;
  }

 private:
  std::string& out_;
};

// Reads fields from bytes, failing at the first byte missing; a text is a view of the bytes, so
// that reading allocates nothing.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool u64(std::uint64_t& value) {
    if (bytes_.size() < number_size) return false;
    value = load_u64(bytes_.data());
    bytes_.remove_prefix(number_size);
    return true;
  }
  bool number(double& value) {
    std::uint64_t bits = 0;
    if (!u64(bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }
  bool text(std::string_view& value) {
    std::uint64_t size = 0;
    if (!u64(size) || bytes_.size() < size) return false;
    value = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return true;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

bool read_u64(int fd, std::uint64_t& value) {
  char bytes[number_size];
  if (!read_exact(fd, bytes, sizeof bytes)) return false;
  value = load_u64(bytes);
  return true;
}

// A child's result as the wire carries it, its texts seen in the bytes or in the result.
struct ResultFields {
  std::uint64_t kind = 0;
  std::string_view message;
  double median_ns = 0;
  double spread_ns = 0;
  std::uint64_t timed = 0;
  std::uint64_t secs = 0;
  std::uint64_t nanos = 0;
  std::uint64_t elapsed_secs = 0;
  std::uint64_t elapsed_nanos = 0;
  std::string_view failure_message;
  std::uint64_t has_reason = 0;  // a skip's reason, which the test gives as it runs
  std::string_view reason;
  std::string_view output;
  std::string_view properties;  // each name and value a text of its own, one after another

  // What the bytes must hold besides their shape.
  bool sound() const noexcept {
    return kind <= static_cast<std::uint64_t>(TestOutcome::Kind::timed_out) && nanos < 1'000'000'000 &&
           elapsed_nanos < 1'000'000'000;
  }
};

// The one layout of a result: every field in order, through a Writer or a Reader.
template <class Io>
bool result_fields(Io& io, ResultFields& r) {
  return io.u64(r.kind) && io.text(r.message) && io.number(r.median_ns) && io.number(r.spread_ns) &&
         io.u64(r.timed) && io.u64(r.secs) && io.u64(r.nanos) && io.u64(r.elapsed_secs) &&
         io.u64(r.elapsed_nanos) && io.text(r.failure_message) && io.u64(r.has_reason) &&
         io.text(r.reason) && io.text(r.output) && io.text(r.properties);
}

std::string encode_properties(const std::vector<TestProperty>& properties) {
  std::string out;
  Writer writer(out);
  for (const TestProperty& property : properties) {
    writer.text(property.name);
    writer.text(property.value);
  }
  return out;
}

std::optional<std::vector<TestProperty>> decode_properties(std::string_view bytes) {
  Reader in(bytes);
  std::vector<TestProperty> properties;
  while (!in.done()) {
    std::string_view name;
    std::string_view value;
    if (!in.text(name) || !in.text(value)) return std::nullopt;
    properties.push_back({std::string(name), std::string(value)});
  }
  return properties;
}

// Fields read from `bytes` that make a whole, sound result; nothing otherwise.
std::optional<ResultFields> read_result(std::string_view bytes) noexcept {
  Reader in(bytes);
  ResultFields fields;
  if (!result_fields(in, fields) || !in.done() || !fields.sound()) return std::nullopt;
  return fields;
}

// Reads fields from a descriptor as they come: the launcher learns how long the settings are
// only by reading them.
class DescriptorReader {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}
  bool u64(std::uint64_t& value) { return read_u64(fd_, value); }

 private:
  int fd_;
};

// The runner's settings as the wire carries them; the thresholds are there, zero, also when
// the run measures no test time.
struct SettingsFields {
  std::uint64_t capture = 0;
  std::uint64_t force_ignore = 0;
  std::uint64_t measure = 0;
  std::uint64_t timed = 0;
  // Of unit, integration and documentation tests in turn: warn, then critical, each as seconds
  // and nanoseconds.
  std::uint64_t thresholds[12] = {};
  std::uint64_t fail_on_critical = 0;
};

// The one layout of the settings: every field in order, through a Writer or a DescriptorReader.
template <class Io>
bool settings_fields(Io& io, SettingsFields& f) {
  if (!io.u64(f.capture) || !io.u64(f.force_ignore) || !io.u64(f.measure) || !io.u64(f.timed)) return false;
  for (std::uint64_t& part : f.thresholds) {
    if (!io.u64(part)) return false;
  }
  return io.u64(f.fail_on_critical);
}

// The thresholds' durations in the order the wire carries them.
template <class Times>
auto thresholds_of(Times& times) {
  return std::array{&times.unit.warn, &times.unit.critical, &times.integration.warn, &times.integration.critical,
                    &times.documentation.warn, &times.documentation.critical};
}

// Counts the bytes of the fields given to it; allocates nothing.
class Sizer {
 public:
  bool u64(std::uint64_t /*value*/) {
    size_ += number_size;
    return true;
  }
  bool text(std::string_view value) {
    size_ += number_size + value.size();
    return true;
  }
  std::size_t size() const noexcept { return size_; }

 private:
  std::size_t size_ = 0;
};

// A command as the wire carries it, its name seen in the bytes or in the test.
struct CommandFields {
  std::uint64_t position = 0;
  std::string_view name;
  std::uint64_t ignore = 0;
  std::uint64_t padding = 0;
  std::uint64_t limit_ms = 0;  // none when 0
};

// The one layout of a command: its position and its name, whose size ends the head
// (command_head), then the rest, through a Writer, a Reader or a Sizer.
template <class Io>
bool command_fields(Io& io, CommandFields& f) {
  return io.u64(f.position) && io.text(f.name) && io.u64(f.ignore) && io.u64(f.padding) && io.u64(f.limit_ms);
}

}  // namespace

namespace wire {

bool whole_result(std::string_view bytes) { return read_result(bytes).has_value(); }

std::optional<LaunchSettings> read_settings(int fd) {
  DescriptorReader in(fd);
  SettingsFields fields;
  if (!settings_fields(in, fields)) return std::nullopt;
  LaunchSettings settings;
  WorkerConfig& config = settings.config;
  config.capture = fields.capture != 0;
  config.force_ignore = fields.force_ignore != 0;
  config.measure_benchmarks = fields.measure != 0;
  if (fields.timed != 0) {
    ExecTimeSettings& times = config.time_settings.emplace();
    std::size_t at = 0;
    for (Duration* threshold : thresholds_of(times)) {
      const std::uint64_t secs = fields.thresholds[at++];
      const std::uint64_t nanos = fields.thresholds[at++];
      if (nanos >= 1'000'000'000) return std::nullopt;
      *threshold = Duration{secs, static_cast<std::uint32_t>(nanos)};
    }
    times.fail_on_critical = fields.fail_on_critical != 0;
  }
  return settings;
}

std::optional<std::size_t> command_rest(std::string_view head) {
  const std::uint64_t name_size = load_u64(head.data() + number_size);
  if (name_size > (std::uint64_t{1} << 32)) return std::nullopt;
  // What follows the name: the fields of a command whose name is empty, less its head.
  Sizer flags;
  CommandFields empty;
  command_fields(flags, empty);
  return static_cast<std::size_t>(name_size) + flags.size() - command_head;
}

Command parse_command(std::string_view framed) {
  Reader in(framed);
  CommandFields fields;
  command_fields(in, fields);
  Command command;
  command.position = fields.position;
  command.name = fields.name;
  command.ignore = fields.ignore != 0;
  command.padding = fields.padding != 0 ? NamePadding::pad_on_right : NamePadding::none;
  command.limit = std::chrono::milliseconds(fields.limit_ms);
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
  if (!fill(number_size)) return false;
  value = load_u64(buffer_.data() + taken_);
  taken_ += number_size;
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
  struct Io {
    ReportReader& reader;
    bool u64(std::uint64_t& value) { return reader.u64(value); }
    bool text(std::string& value) { return reader.text(value); }
  };
  Io in{*this};
  wire::ReportFields<std::string, std::string> fields;
  // The texts read into the report's own strings, whose room is kept from one report to the next.
  fields.result.swap(report.result);
  fields.output.swap(report.output);
  const bool read = wire::report_fields(in, fields);
  report.result.swap(fields.result);
  report.output.swap(fields.output);
  if (!read) return false;
  report.position = fields.position;
  report.elapsed = Duration{fields.elapsed_secs, static_cast<std::uint32_t>(fields.elapsed_nanos)};
  report.ended = static_cast<Ended>(fields.ended);
  report.ending = {fields.signalled != 0, static_cast<int>(fields.code)};
  return true;
}

std::string encode_settings(const LaunchSettings& settings) {
  const WorkerConfig& config = settings.config;
  SettingsFields fields{.capture = config.capture ? 1u : 0u,
                        .force_ignore = config.force_ignore ? 1u : 0u,
                        .measure = config.measure_benchmarks ? 1u : 0u,
                        .timed = config.time_settings ? 1u : 0u};
  if (const std::optional<ExecTimeSettings>& times = config.time_settings) {
    std::size_t at = 0;
    for (const Duration* threshold : thresholds_of(*times)) {
      fields.thresholds[at++] = threshold->secs;
      fields.thresholds[at++] = threshold->nanos;
    }
    fields.fail_on_critical = times->fail_on_critical ? 1 : 0;
  }
  std::string out;
  Writer writer(out);
  settings_fields(writer, fields);
  return out;
}

std::string encode_command(std::uint64_t position, const TestDescriptor& desc, std::chrono::milliseconds limit) {
  CommandFields fields{.position = position,
                       .name = desc.name,
                       .ignore = desc.ignore ? 1u : 0u,
                       .padding = desc.padding == NamePadding::pad_on_right ? 1u : 0u,
                       .limit_ms = static_cast<std::uint64_t>(limit.count())};
  std::string out;
  Writer writer(out);
  command_fields(writer, fields);
  return out;
}

std::string encode_result(const FinishedTest& finished) {
  const std::optional<std::string>& reason = finished.descriptor.ignore_message;
  const std::string properties = encode_properties(finished.properties);
  ResultFields fields{
      .kind = static_cast<std::uint64_t>(finished.outcome.kind),
      .message = finished.outcome.message,
      .median_ns = finished.outcome.bench.median_ns,
      .spread_ns = finished.outcome.bench.spread_ns,
      .timed = finished.exec_time ? 1u : 0u,
      .secs = finished.exec_time ? finished.exec_time->secs : 0,
      .nanos = finished.exec_time ? finished.exec_time->nanos : 0,
      .elapsed_secs = finished.elapsed.secs,
      .elapsed_nanos = finished.elapsed.nanos,
      .failure_message = finished.failure_message,
      .has_reason = reason ? 1u : 0u,
      .reason = reason ? std::string_view(*reason) : std::string_view(),
      .output = finished.stdout_bytes.view(),
      .properties = properties,
  };
  std::string out;
  Writer writer(out);
  result_fields(writer, fields);
  return out;
}

std::optional<FinishedTest> decode_result(std::string_view bytes) {
  const std::optional<ResultFields> fields = read_result(bytes);
  if (!fields) return std::nullopt;
  std::optional<std::vector<TestProperty>> properties = decode_properties(fields->properties);
  if (!properties) return std::nullopt;
  FinishedTest finished;
  finished.outcome.kind = static_cast<TestOutcome::Kind>(fields->kind);
  finished.outcome.message = fields->message;
  finished.outcome.bench.median_ns = fields->median_ns;
  finished.outcome.bench.spread_ns = fields->spread_ns;
  if (fields->timed != 0) finished.exec_time = Duration{fields->secs, static_cast<std::uint32_t>(fields->nanos)};
  finished.elapsed = Duration{fields->elapsed_secs, static_cast<std::uint32_t>(fields->elapsed_nanos)};
  finished.failure_message = fields->failure_message;
  if (fields->has_reason != 0) finished.descriptor.ignore_message = std::string(fields->reason);
  finished.stdout_bytes = OutputBytes(fields->output);
  finished.properties = std::move(*properties);
  return finished;
}

}  // namespace testrun
