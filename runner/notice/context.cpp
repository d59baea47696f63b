#include "testrun/failure.hpp"

#include <string>
#include <utility>
#include <vector>

namespace testrun {
namespace {

thread_local const FailureContext* innermost = nullptr;

}  // namespace

FailureContext::FailureContext(TextBuilder text) noexcept : text_(std::move(text)), outer_(innermost) {
  innermost = this;
}

FailureContext::~FailureContext() { innermost = outer_; }

std::string FailureContext::lines() {
  std::vector<const FailureContext*> scopes;
  for (const FailureContext* s = innermost; s != nullptr; s = s->outer_) scopes.push_back(s);
  std::string out;
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    out += "\n  scope: ";
    out.append((*it)->text_.data(), (*it)->text_.size());
  }
  return out;
}

}  // namespace testrun
