#pragma once

#include <string>
#include <string_view>

namespace testrun {

// The name a failure notice gives the calling thread: the full test name on a worker, "main" on
// the process's main thread, "<unnamed>" when nothing was set. The OS-level name is shortened
// to what the system allows; this one is kept whole.
void set_current_thread_name(std::string name);
std::string_view current_thread_name() noexcept;

}  // namespace testrun
