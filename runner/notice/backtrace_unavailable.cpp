// Stands in for backtrace.cpp in builds without libbacktrace: a backtrace that is asked for
// says it cannot be had, and the note of mode off stays as it is.
#include <atomic>

#include "runner/notice/notice.hpp"

namespace testrun {

void prepare_backtraces() {}

void write_backtrace_part(NoticeSink& sink, BacktraceMode mode, bool) {
  if (mode == BacktraceMode::off) {
    // Among failures at the same moment exactly one wins the exchange.
    static std::atomic<bool> backtrace_note_pending{true};
    if (backtrace_note_pending.exchange(false)) sink.write(backtrace_note);
    return;
  }
  sink.write("stack backtrace:\n  unavailable: the runner was built without libbacktrace\n");
}

}  // namespace testrun
