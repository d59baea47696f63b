/*
 * Gathers a test's failed non-fatal checks per thread and decides whether a failed check is
 * recorded or raised. A record starts as a plain vector of one thread; share_current moves it into
 * a mutex-guarded Shared, which another thread records into while it holds a Joined. Taking the
 * summary, or destroying the record, closes Shared to those other threads. report_check_failure
 * connects this with ReportAt, whose per-thread chain moves the reported location to a caller.
 */
#include "runner/registry/assert.hpp"

#include <mutex>

namespace testrun {

struct FailedChecks::Shared : std::enable_shared_from_this<Shared> {
  std::mutex lock;
  std::vector<std::string> messages;
  bool closed = false;  // the test's verdict is taken: other threads are too late

  // The test's own thread records until its record goes; the others until the summary.
  bool add(std::string message, bool from_owner) {
    // One lock covers the flag and the list, so another thread's message is either in the summary
    // or refused, never accepted after it.
    const std::lock_guard<std::mutex> held(lock);
    if (closed && !from_owner) return false;
    messages.push_back(std::move(message));
    return true;
  }
};

namespace {

thread_local FailedChecks* current_record = nullptr;
thread_local FailedChecks::Shared* joined_record = nullptr;  // on a thread a test started

std::optional<std::string> joined(const std::vector<std::string>& messages) {
  if (messages.empty()) return std::nullopt;
  std::string text;
  for (const std::string& message : messages) {
    if (!text.empty()) text += '\n';
    text += message;
  }
  return text;
}

}  // namespace

// Records nest by outer_, so they must be destroyed in reverse order, on the thread that made
// them.
FailedChecks::FailedChecks() noexcept : outer_(current_record) { current_record = this; }

FailedChecks::~FailedChecks() {
  current_record = outer_;
  if (shared_) {
    const std::lock_guard<std::mutex> held(shared_->lock);
    shared_->closed = true;
  }
}

std::optional<std::string> FailedChecks::summary() const {
  if (!shared_) return joined(messages_);
  const std::lock_guard<std::mutex> held(shared_->lock);
  shared_->closed = true;
  return joined(shared_->messages);
}

bool FailedChecks::record(std::string message) {
  if (current_record != nullptr) {
    // After sharing, messages_ has been moved out and the summary reads only Shared.
    if (current_record->shared_) return current_record->shared_->add(std::move(message), true);
    current_record->messages_.push_back(std::move(message));
    return true;
  }
  return joined_record != nullptr && joined_record->add(std::move(message), false);
}

std::shared_ptr<FailedChecks::Shared> FailedChecks::share_current() {
  FailedChecks* const checks = current_record;
  // A joined thread passes on the record it joined, so threads it starts in turn reach the same
  // test.
  if (checks == nullptr) return joined_record != nullptr ? joined_record->shared_from_this() : nullptr;
  if (!checks->shared_) {
    auto shared = std::make_shared<Shared>();
    shared->messages = std::move(checks->messages_);
    checks->shared_ = std::move(shared);
  }
  return checks->shared_;
}

FailedChecks::Joined::Joined(std::shared_ptr<Shared> shared) noexcept
    : shared_(std::move(shared)), outer_(joined_record) {
  if (shared_) joined_record = shared_.get();
}

FailedChecks::Joined::~Joined() { joined_record = outer_; }

namespace {
thread_local const ReportAt* innermost_report_at = nullptr;
}  // namespace

ReportAt::ReportAt(SourceLocation caller) noexcept
    : reported_(innermost_report_at != nullptr ? innermost_report_at->reported_ : caller),
      outer_(innermost_report_at) {
  innermost_report_at = this;
}

ReportAt::~ReportAt() { innermost_report_at = outer_; }

const SourceLocation* ReportAt::current() noexcept {
  return innermost_report_at != nullptr ? &innermost_report_at->reported_ : nullptr;
}

namespace detail {

void report_check_failure(const CheckSite& given, const TextBuilder& text) {
  std::string message(text.data(), text.size());
  CheckSite site = given;
  if (const SourceLocation* const caller = ReportAt::current()) {
    message += "\n  checked at: ";
    message += site.at.file;
    message += ':' + std::to_string(site.at.line) + ':' + std::to_string(site.at.column);
    site.at = *caller;
  }
  // A fatal check skips recording altogether; a non-fatal one is raised as well when no record
  // takes it, so it is not lost.
  if (site.fatal || !FailedChecks::record(message + FailureContext::lines())) {
    raise_failure(std::move(message), site.at);
  }
  write_failure_notice(site.at, message + FailureContext::lines());
}

}  // namespace detail
}  // namespace testrun
