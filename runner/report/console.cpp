/*
 * Builds the console's text from test names, counts, captured output and timings, and sends it
 * through ConsoleOut. Each piece is written and flushed at once, unless a Gathered is alive: then
 * plain pieces collect in kept_ until its write() or a coloured piece sends them. The write
 * functions stop at the first error and return it, leaving the rest unwritten. Names go through
 * one_line() and captured output through replace_invalid_utf8() before they are printed.
 */
#include "runner/report/console.hpp"

#include "runner/report/attempts.hpp"

#include <algorithm>

#include "runner/text/format.hpp"
#include "runner/text/markup.hpp"
#include "runner/text/number.hpp"
#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

std::string with_thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left form whole groups of three: 1234567 gets one with 6
    // left and one with 3 left, giving "1,234,567". The test on i keeps 123456 from starting with
    // a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

std::error_code ConsoleOut::plain(std::string_view text) {
  // A kept piece reports success; an error in writing it shows only once the text is sent.
  if (gathering_) {
    kept_ += text;
    return {};
  }
  if (auto error = output_->write_all(text)) return error;
  return output_->flush();
}

std::error_code ConsoleOut::colored(std::string_view text, TermColor color) {
  // Falling back to plain() also means that an uncoloured piece is kept while gathering, so the
  // whole line can go out in one write.
  if (!use_color_ || !output_->is_color_terminal()) return plain(text);
  if (auto error = write_kept()) return error;
  if (auto error = output_->set_foreground(color)) return error;
  if (auto error = output_->write_all(text)) return error;
  if (auto error = output_->reset_colors()) return error;
  return output_->flush();
}

std::error_code ConsoleOut::write_kept() {
  if (kept_.empty()) return {};
  const std::error_code error = output_->write_all(kept_);
  // Cleared even after a failed write, so that a later call does not send the same text again.
  kept_.clear();
  if (error) return error;
  return output_->flush();
}

std::error_code ConsoleOut::Gathered::write() { return out_.write_kept(); }

std::string display_name(const TestDescriptor& desc, std::size_t name_width) {
  std::string name = one_line(desc.name);
  // The width is compared with the size in bytes of the name as one_line() returned it; a longer
  // name is not cut.
  if (desc.padding == NamePadding::pad_on_right && name.size() < name_width) {
    name.append(name_width - name.size(), ' ');
  }
  return name;
}

std::string format_bench_samples(const BenchSamples& samples) {
  std::string median = with_thousands(round_to_whole(samples.median_ns));
  // Medians line up on the right in 11 columns: 1234 becomes "1,234" with six spaces before it. A
  // longer one is kept whole and widens the line.
  if (median.size() < 11) median.insert(0, 11 - median.size(), ' ');
  return median + " ns/iter (+/- " + with_thousands(round_to_whole(samples.spread_ns)) + ")";
}

std::error_code write_test_label(ConsoleOut& out, const TestDescriptor& desc,
                                 std::size_t name_width) {
  return out.plain("test " + display_name(desc, name_width) + " ... ");
}

std::error_code write_run_header(ConsoleOut& out, std::size_t count,
                                 std::optional<std::uint64_t> shuffle_seed) {
  std::string text = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
  if (shuffle_seed) text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
  text += '\n';
  return out.plain(text);
}

std::error_code write_timeout_warning(ConsoleOut& out, const TestDescriptor& desc) {
  return out.plain("test " + one_line(desc.name) + " has been running for over 60 seconds\n");
}

std::error_code write_discovered(ConsoleOut& out, const TestDescriptor& desc,
                                 std::string_view kind_word) {
  std::string line = one_line(desc.name);
  line += ": ";
  line += kind_word;
  line += '\n';
  return out.plain(line);
}

std::error_code write_output_section(ConsoleOut& out, std::string_view title,
                                     const std::vector<CapturedTest>& entries) {
  const std::string heading = std::string("\n").append(title).append(":\n");
  if (auto error = out.plain(heading)) return error;

  std::string block;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const CapturedTest& entry : entries) {
    // Taken before the skip below, so that a test without output still appears in the closing list
    // of names.
    names.push_back(one_line(entry.descriptor.name));
    const ShownOutput output(entry);
    // A message alone is enough for a block, even when the test printed nothing.
    if (output.view().empty() && !entry.message) continue;
    block += "---- " + names.back() + " stdout ----\n";
    block += replace_invalid_utf8(output.view());
    if (entry.message) block += replace_invalid_utf8(failure_note(*entry.message));
    block += '\n';
  }
  // When no test has anything to show, the second heading follows the first directly.
  if (!block.empty()) {
    if (auto error = out.plain("\n")) return error;
    if (auto error = out.plain(block)) return error;
  }

  if (auto error = out.plain(heading)) return error;
  // Only the list of names is sorted; the blocks above keep the order of the entries.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (auto error = out.plain("    " + name + "\n")) return error;
  }
  return {};
}

std::error_code write_summary(ConsoleOut& out, const RunTally& tally) {
  if (!tally.flaky.empty()) {
    std::string block = "\nflaky:\n";
    for (const FlakyTest& test : tally.flaky) {
      block += "    " + one_line(test.name) + " (passed on attempt " + std::to_string(test.attempt) + ")\n";
    }
    if (auto error = out.plain(block)) return error;
  }
  if (auto error = out.plain("\ntest result: ")) return error;
  // The failed count alone decides the verdict: flaky tests do not change it, and a run of no
  // tests is "ok".
  const std::error_code verdict = tally.failed == 0 ? out.colored("ok", TermColor::green)
                                                    : out.colored("FAILED", TermColor::red);
  if (verdict) return verdict;
  std::string counts = ". " + std::to_string(tally.passed) + " passed; " +
                       std::to_string(tally.failed) + " failed; " + std::to_string(tally.ignored) +
                       " ignored; " + std::to_string(tally.measured) + " measured; " +
                       std::to_string(tally.filtered_out) + " filtered out";
  if (!tally.flaky.empty()) counts += "; " + std::to_string(tally.flaky.size()) + " flaky";
  if (auto error = out.plain(counts)) return error;
  // Without a run time the line ends after the counts.
  if (tally.run_time) {
    if (auto error = out.plain("; finished in " + format_fixed_secs(*tally.run_time, 2))) {
      return error;
    }
  }
  return out.plain("\n\n");
}

}  // namespace testrun
