#pragma once

#include <fstream>
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

#include "runner/frameworks/framework.hpp"

namespace frameworks_test {

// An output of one of the fixture executables, as captured in captured/.
inline std::string captured(const std::string& name) {
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/unit/frameworks/captured/" + name, std::ios::binary);
  if (!in.good()) throw std::runtime_error("no captured output " + name);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `output` fed to a fresh reader of `framework` in pieces of `piece` bytes; the unfinished
// output after its end goes to `unfinished`.
inline std::vector<testrun::ProgressEvent> read_in_pieces(const testrun::Framework& framework,
                                                          const std::string& output, std::size_t piece,
                                                          std::string* unfinished = nullptr) {
  const auto reader = framework.progress();
  std::vector<testrun::ProgressEvent> events;
  for (std::size_t at = 0; at < output.size(); at += piece) {
    reader->feed(std::string_view(output).substr(at, piece), events);
  }
  std::string rest = reader->unfinished_output();
  if (unfinished != nullptr) *unfinished = std::move(rest);
  return events;
}

// The finished events alone, by name.
inline const testrun::ReportedTest* finished(const std::vector<testrun::ProgressEvent>& events,
                                             const std::string& name) {
  for (const testrun::ProgressEvent& event : events) {
    if (event.kind == testrun::ProgressEvent::Kind::finished && event.test.name == name) return &event.test;
  }
  return nullptr;
}

}  // namespace frameworks_test
