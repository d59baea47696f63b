#include "runner/report/junit_report.hpp"

#include <string>

#include "runner/text/format.hpp"
#include "runner/text/markup.hpp"
#include "runner/text/trim.hpp"

namespace testrun {
namespace {

constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

std::string output_block(std::string_view output) {
  return "<system-out>" + to_cdata(output) + "</system-out>";
}

void append_entry(std::string& doc, const JunitReport::PendingResult& r, bool show_output) {
  using Kind = TestOutcome::Kind;
  if (r.outcome.kind == Kind::ignored || r.outcome.kind == Kind::benchmarked) return;

  const auto [class_name, name] = split_class_name(r.descriptor);
  doc += "<testcase classname=\"" + escape_xml_attribute(class_name) + "\" name=\"" +
         escape_xml_attribute(name) + "\" time=\"" + format_shortest_secs(r.duration) + "\"";
  switch (r.outcome.kind) {
    case Kind::ok:
      if (r.output.empty() || !show_output) {
        doc += "/>";
        return;
      }
      doc += ">" + output_block(r.output);
      break;
    case Kind::failed:
      doc += R"(><failure type="assert"/>)";
      if (!r.output.empty()) doc += output_block(r.output);
      break;
    case Kind::failed_with_message:
      doc += R"(><failure message=")" + escape_xml_attribute(r.outcome.message) +
             R"(" type="assert"/>)";
      if (!r.output.empty()) doc += output_block(r.output);
      break;
    case Kind::timed_out:
      doc += R"(><failure type="timeout"/>)";
      break;
    case Kind::ignored:
    case Kind::benchmarked: break;
  }
  doc += "</testcase>";
}

}  // namespace

std::pair<std::string, std::string> split_class_name(const TestDescriptor& desc) {
  const std::string& name = desc.name;
  switch (desc.kind) {
    case TestKind::unit: {
      const std::size_t at = name.rfind("::");
      // A test at the top level is filed under the program itself.
      if (at == std::string::npos) return {"main", name};
      return {name.substr(0, at), name.substr(at + 2)};
    }
    case TestKind::integration: return {"integration", name};
    case TestKind::documentation: {
      const std::size_t at = name.find(" - ");
      if (at == std::string::npos) return {"documentation", std::string(trim(name))};
      const std::string_view whole = name;
      return {std::string(trim(whole.substr(0, at))), std::string(trim(whole.substr(at + 3)))};
    }
    case TestKind::unknown: break;
  }
  return {"unknown", name};
}

std::error_code JunitReport::run_start(std::size_t /*test_count*/,
                                       std::optional<std::uint64_t> /*shuffle_seed*/) {
  return out_->write_all(declaration);
}

std::error_code JunitReport::result(const TestDescriptor& desc, const TestOutcome& outcome,
                                    const std::optional<Duration>& exec_time,
                                    std::string_view stdout_bytes, const RunTally& /*tally*/) {
  pending_results_.push_back(
      PendingResult{desc, outcome, exec_time.value_or(Duration{}), std::string(stdout_bytes)});
  return {};
}

IoResult<bool> JunitReport::run_finish(const RunTally& tally) {
  const std::vector<PendingResult> results = std::move(pending_results_);
  pending_results_.clear();

  std::string doc = "<testsuites>";
  doc += R"(<testsuite name="test" package="test" id="0" errors="0" failures=")" +
         std::to_string(tally.failed) + R"(" tests=")" + std::to_string(tally.total) +
         R"(" skipped=")" + std::to_string(tally.ignored) + R"(" >)";
  for (const PendingResult& r : results) append_entry(doc, r, tally.show_output);
  doc += "<system-out/><system-err/></testsuite></testsuites>\n";

  if (auto error = out_->write_all(doc)) return error;
  if (auto error = out_->flush()) return error;
  return tally.failed == 0;
}

}  // namespace testrun
