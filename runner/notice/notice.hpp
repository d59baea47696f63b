#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testrun/source_location.hpp"

namespace testrun {

enum class BacktraceMode : std::uint8_t { off, short_frames, full };

// The mode of this process: off until the runner sets it from the environment at start.
void set_backtrace_mode(BacktraceMode mode) noexcept;
BacktraceMode backtrace_mode() noexcept;

// Whether a failure stops in an attached debugger, for this process: off until the runner sets
// it from the environment at start. A failure then traps on its own thread right after its
// notice is written, with the failing check a few frames up; without a debugger nothing
// changes.
void set_break_on_failure(bool on) noexcept;
bool break_on_failure() noexcept;

inline constexpr std::string_view backtrace_note =
    "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

// The note shows once in a run: true for the first of failures at the same moment only.
bool take_backtrace_note() noexcept;
// Called before a run forks its tests' processes: from then on the note shows once among this
// process and every process forked from it, as it does among threads. Where the system gives no
// shared page, each process keeps its own.
void share_backtrace_note() noexcept;
// In a child forked to run a death check's statement: what it writes is the check's, so it takes
// no note from the run, as a child forked on threads takes none.
void keep_backtrace_note_here() noexcept;

// Where a notice goes. Writes are complete or dropped; nothing is reported back.
class NoticeSink {
 public:
  virtual void write(std::string_view bytes) noexcept = 0;

 protected:
  ~NoticeSink() = default;
};

// The notice proper, from its leading line feed to the line feed after the message. It is
// composed in a 512-byte buffer and handed over in one write when it fits, piece by piece
// otherwise. Allocates nothing.
void write_notice_text(NoticeSink& sink, std::string_view thread_name, long thread_id,
                       SourceLocation location, std::string_view message) noexcept;

// After the notice: the once-per-process note line in mode off, else a backtrace of the
// calling thread. From a signal handler (`in_signal_handler`) names are demangled without
// allocating, and the few forms that does not know stay mangled. A short
// backtrace that would leave out every frame shows the one at `raised_at` or, without debug
// information, the one that `raised_from` (a return address into the raising code, or 0)
// points into.
void write_backtrace_part(NoticeSink& sink, BacktraceMode mode, bool in_signal_handler,
                          SourceLocation raised_at, std::uintptr_t raised_from = 0);

// Loads the debug information a backtrace needs, so that a later one from a signal handler
// finds it ready.
void prepare_backtraces();

// The whole notice for a failure that is about to end the process, written to `fd` under the
// notice lock when that can be had without waiting. Meant for crash handlers: it allocates
// nothing in mode off.
void write_fatal_notice(int fd, SourceLocation location, std::string_view message) noexcept;
// The same into `sink`, which must allocate nothing either.
void write_fatal_notice(NoticeSink& sink, SourceLocation location, std::string_view message) noexcept;

}  // namespace testrun
