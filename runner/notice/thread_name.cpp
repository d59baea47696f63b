#include "runner/notice/thread_name.hpp"

namespace testrun {
namespace {
thread_local std::string this_thread_name;
thread_local bool this_thread_named = false;
}  // namespace

void set_current_thread_name(std::string name) {
  this_thread_name = std::move(name);
  this_thread_named = true;
}

std::string_view current_thread_name() noexcept {
  return this_thread_named ? std::string_view(this_thread_name) : std::string_view("<unnamed>");
}

}  // namespace testrun
