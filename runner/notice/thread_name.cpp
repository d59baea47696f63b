/*
 * Names the calling thread through a thread-local pointer to the string inside the innermost
 * living scope. Each scope restores its predecessor, so scopes must end in reverse order of
 * creation.
 */
#include "runner/notice/thread_name.hpp"

#include <utility>

namespace testrun {
namespace {
thread_local const std::string* this_thread_name = nullptr;
}  // namespace

ThreadNameScope::ThreadNameScope(std::string name)
    : name_(std::move(name)), previous_(this_thread_name) {
  this_thread_name = &name_;
}

ThreadNameScope::~ThreadNameScope() { this_thread_name = previous_; }

std::string_view current_thread_name() noexcept {
  return this_thread_name != nullptr ? std::string_view(*this_thread_name)
                                     : std::string_view("<unnamed>");
}

}  // namespace testrun
