#include "runner/registry/assert.hpp"

namespace testrun {
namespace {

thread_local FailedChecks* current_record = nullptr;

}  // namespace

FailedChecks::FailedChecks() noexcept : outer_(current_record) { current_record = this; }

FailedChecks::~FailedChecks() { current_record = outer_; }

std::optional<std::string> FailedChecks::summary() const {
  if (messages_.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& message : messages_) {
    if (!joined.empty()) joined += '\n';
    joined += message;
  }
  return joined;
}

bool FailedChecks::record(std::string message) {
  if (current_record == nullptr) return false;
  current_record->messages_.push_back(std::move(message));
  return true;
}

namespace detail {

void report_check_failure(const CheckSite& site, const TextBuilder& text) {
  std::string message(text.data(), text.size());
  if (site.fatal || !FailedChecks::record(message + FailureContext::lines())) {
    raise_failure(std::move(message), site.at);
  }
  write_failure_notice(site.at, message + FailureContext::lines());
}

}  // namespace detail
}  // namespace testrun
