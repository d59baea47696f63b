/*
 * Chains each thread's live failure contexts through the objects themselves and renders them, then
 * the section path, as text. Destruction must reverse construction, on the same thread.
 */
#include "testrun/failure.hpp"

#include "runner/notice/failure.hpp"

#include <string>
#include <utility>
#include <vector>

namespace testrun {
namespace {

thread_local const FailureContext* innermost = nullptr;
thread_local const std::string* section_path = nullptr;

}  // namespace

FailureContext::FailureContext(TextBuilder text) noexcept : text_(std::move(text)), outer_(innermost) {
  innermost = this;
}

FailureContext::~FailureContext() { innermost = outer_; }

// Keeps only the pointer, so the string must outlive its use here.
void set_section_path(const std::string* path) noexcept { section_path = path; }

std::string FailureContext::lines() {
  std::vector<const FailureContext*> scopes;
  for (const FailureContext* s = innermost; s != nullptr; s = s->outer_) scopes.push_back(s);
  std::string out;
  // The chain starts at the innermost scope; reversed, A enclosing B prints A, then B.
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    out += "\n  scope: ";
    out.append((*it)->text_.data(), (*it)->text_.size());
  }
  if (section_path != nullptr && !section_path->empty()) out += "\n  section: " + *section_path;
  return out;
}

}  // namespace testrun
