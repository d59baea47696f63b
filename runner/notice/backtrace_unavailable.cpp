// Stands in for backtrace.cpp in builds without libbacktrace: a backtrace that is asked for
// says it cannot be had, and the note of mode off stays as it is. The definitions name their
// declarations in full, so a change of those fails to compile here rather than to link.
#include "runner/notice/notice.hpp"

void testrun::prepare_backtraces() {}

void testrun::write_backtrace_part(NoticeSink& sink, BacktraceMode mode, bool, SourceLocation,
                                   std::uintptr_t) {
  if (mode == BacktraceMode::off) {
    if (take_backtrace_note()) sink.write(backtrace_note);
    return;
  }
  sink.write("stack backtrace:\n  unavailable: the runner was built without libbacktrace\n");
}
