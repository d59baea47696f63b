/*
 * Links code running inside a test to the session the runner keeps for it, by way of a per-thread
 * pointer that a Scope sets and later restores. The free functions look up that pointer and pass
 * the request on; with no session, skip() and temp_dir() raise a failure while record_property()
 * just returns false. Threads may share a session, so its methods work on its state under the
 * mutex. finish() closes the session for directories: it removes or keeps the one made, and a
 * later temp_dir() fails.
 */
#include "runner/registry/session.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "runner/notice/failure.hpp"
#include "runner/text/env.hpp"

namespace testrun {
namespace {

thread_local TestSession* current_session = nullptr;

// Well below NAME_MAX with the prefix and the unique ending.
constexpr std::size_t stem_limit = 100;

// Plain ASCII ranges: the locale has no say, and the bytes of a multi-byte character are not kept.
bool kept_in_stem(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

[[noreturn]] void request_skip(std::optional<std::string> reason, SourceLocation at) {
  TestSession* const session = TestSession::current();
  if (session == nullptr) raise_failure("testrun::skip() called outside a running test", at);
  session->request_skip(std::move(reason));
  // The reason is already stored in the session, so the exception only has to unwind the test's
  // body.
  throw detail::SkipRequest{};
}

// A folder the test made read-only keeps what it holds from anyone but root: each folder is
// made the owner's to change before its entries go. Links are removed, never followed.
void remove_tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code error;
  // symlink_status() does not follow links, so a link put in the directory's place is left alone,
  // as is its target.
  if (fs::symlink_status(root, error).type() != fs::file_type::directory) return;
  ::chmod(root.c_str(), S_IRWXU);
  // The iterator opens a folder only on the next increment, after the body has changed that
  // folder's mode.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    // is_directory() follows links; without the second test the chmod would reach a folder outside
    // the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), S_IRWXU);
  }
  fs::remove_all(root, error);
}

}  // namespace

void TestSession::request_skip(std::optional<std::string> reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!skip_) skip_ = Skip{std::move(reason)};
}

std::optional<TestSession::Skip> TestSession::skipped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return skip_;
}

void TestSession::fail_expectation(std::string message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_expectation_) failed_expectation_ = std::move(message);
}

std::optional<std::string> TestSession::failed_expectation() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failed_expectation_;
}

void TestSession::record_property(std::string name, std::string value) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (TestProperty& recorded : properties_) {
    // A repeated name keeps its first position and takes the new value: a=1, b=2, a=3 leaves a=3,
    // b=2.
    if (recorded.name == name) {
      recorded.value = std::move(value);
      return;
    }
  }
  properties_.push_back({std::move(name), std::move(value)});
}

std::vector<TestProperty> TestSession::properties() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return properties_;
}

const std::string& TestSession::temp_dir(SourceLocation at) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (finished_) {
    lock.unlock();
    raise_failure("testrun::temp_dir() called after the test ended", at);
  }
  if (temp_dir_) return *temp_dir_;
  const std::string base = temp_base_directory();
  // mkdtemp() needs the six X at the end and overwrites them in place. A test named "a::b c" gives
  // "testrun-a_b_c-XXXXXX" under the base.
  std::string path = base + "/testrun-" + temp_dir_stem(test_name_) + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    // Copied at once, since the calls that follow may change errno.
    const int error = errno;
    lock.unlock();
    raise_failure("testrun::temp_dir() could not make a directory in " + base + ": " +
                      std::generic_category().message(error),
                  at);
  }
  temp_dir_ = std::move(path);
  return *temp_dir_;
}

std::optional<std::string> TestSession::finish(bool keep) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Set even when there is no directory, so that a thread outliving the test cannot make one that
  // nobody would remove.
  finished_ = true;
  if (!temp_dir_) return std::nullopt;
  if (!keep) remove_tree(*temp_dir_);
  return *temp_dir_;
}

// Scopes nest: each remembers the pointer it replaced, so they must end on their own thread in
// reverse order.
TestSession::Scope::Scope(TestSession& session) noexcept : previous_(current_session) {
  current_session = &session;
}

TestSession::Scope::~Scope() { current_session = previous_; }

TestSession* TestSession::current() noexcept { return current_session; }

// TMPDIR belongs to the system, as TERM does: it is read where the directory is made. A
// relative one is made absolute there, so that the directory is still found (and removed) after
// the test changed its working directory.
std::string temp_base_directory() {
  std::optional<std::string> base = env_text("TMPDIR");
  if (!base || base->empty()) return "/tmp";
  while (base->size() > 1 && base->back() == '/') base->pop_back();
  if (base->front() != '/') {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    // With "/work" as working directory, "out/" has become "out" and now gives "/work/out". If the
    // working directory cannot be read, the path stays relative.
    if (!error) base = (here / *base).lexically_normal().string();
    while (base->size() > 1 && base->back() == '/') base->pop_back();
  }
  return std::move(*base);
}

// Each step adds at most one character, so the limit is never passed. "f(1, 2)" becomes "f_1_2_":
// the comma adds a '_' and the space after it adds nothing.
std::string temp_dir_stem(std::string_view test_name) {
  std::string stem;
  for (const char c : test_name) {
    if (stem.size() >= stem_limit) break;
    if (kept_in_stem(c)) {
      stem += c;
    } else if (stem.empty() || stem.back() != '_') {
      stem += '_';
    }
  }
  return stem;
}

void skip(SourceLocation at) { request_skip(std::nullopt, at); }

void skip(const char* reason, SourceLocation at) {
  request_skip(reason != nullptr ? std::optional<std::string>(reason) : std::nullopt, at);
}

void skip(const TextBuilder& reason, SourceLocation at) {
  request_skip(std::string(reason.data(), reason.size()), at);
}

bool record_property(const char* name, const char* value) {
  TestSession* const session = TestSession::current();
  if (session == nullptr) return false;
  // Null pointers are recorded as empty text, since a std::string cannot be built from null.
  session->record_property(name != nullptr ? name : "", value != nullptr ? value : "");
  return true;
}

const char* temp_dir(SourceLocation at) {
  TestSession* const session = TestSession::current();
  if (session == nullptr) raise_failure("testrun::temp_dir() called outside a running test", at);
  return session->temp_dir(at).c_str();
}

}  // namespace testrun
