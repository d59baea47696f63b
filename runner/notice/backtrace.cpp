#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runner/notice/backtrace_demangle.hpp"
#include "runner/notice/notice.hpp"
#include "runner/notice/short_backtrace.hpp"
#include "runner/text/number.hpp"

namespace testrun {
namespace {

void ignore_error(void*, const char*, int) {}

backtrace_state* shared_state() {
  // libbacktrace states cannot be freed; one serves every thread for the whole process.
  static backtrace_state* const state = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
  return state;
}

// Functions of namespace testrun, by their mangled or demangled name: _Z, an optional Z
// (local entities such as lambdas), N, qualifiers, then the namespace's source name.
bool is_runner_symbol(std::string_view name) {
  if (name.starts_with("testrun::")) return true;
  if (!name.starts_with("_Z")) return false;
  std::size_t i = 2;
  if (i < name.size() && name[i] == 'Z') ++i;
  if (i >= name.size() || name[i] != 'N') return false;
  ++i;
  while (i < name.size() && (name[i] == 'r' || name[i] == 'V' || name[i] == 'K')) ++i;
  if (i < name.size() && (name[i] == 'R' || name[i] == 'O')) ++i;
  return name.substr(i).starts_with("7testrun");
}

// Frames from the runner's own sources; with inlining, debug information often names a frame
// only by its unqualified function name ("operator()"), so the file decides first.
bool is_runner_frame(const char* filename, std::string_view name) {
#if defined(TESTRUN_RUNNER_SOURCE_DIR)
  // Contained, not a prefix: some debug information joins the compile directory in front.
  if (filename != nullptr) return std::string_view(filename).find(TESTRUN_RUNNER_SOURCE_DIR) != std::string_view::npos;
#else
  (void)filename;
#endif
  return is_runner_symbol(name);
}

struct Walk {
  NoticeSink& sink;
  BacktraceMode mode;
  bool may_allocate;
  backtrace_state* state;
  unsigned printed = 0;
  ShortBacktraceFilter filter{};
};

void take_symbol_name(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
  *static_cast<const char**>(data) = symname;
}

// Without debug information the symbol table still names the function.
const char* function_name(const Walk& walk, uintptr_t pc, const char* function) {
  if (function == nullptr && walk.state != nullptr) {
    backtrace_syminfo(walk.state, pc, take_symbol_name, ignore_error, &function);
  }
  return function;
}

// `path` names the file `recorded` (relative, as the build records locations) or ends with it.
bool same_source(std::string_view path, std::string_view recorded) {
  if (recorded.empty() || !path.ends_with(recorded)) return false;
  return path.size() == recorded.size() || path[path.size() - recorded.size() - 1] == '/';
}

void write_number(NoticeSink& sink, unsigned long long value) {
  DecimalBuffer digits;
  sink.write(format_decimal(digits, value));
}

void write_frame(Walk& walk, const char* function, const char* filename, int lineno) {
  walk.sink.write("  ");
  write_number(walk.sink, walk.printed++);
  walk.sink.write(": ");
  std::string_view shown = function != nullptr ? function : "<unknown>";
  char* demangled = nullptr;
  char in_place[4096];
  if (function != nullptr && walk.may_allocate) {
    int status = 0;
    demangled = abi::__cxa_demangle(function, nullptr, nullptr, &status);
    if (demangled != nullptr) shown = demangled;
  } else if (function != nullptr) {
    shown = demangle_without_allocating(function, in_place, sizeof in_place);
  }
  walk.sink.write(shown);
  std::free(demangled);
  walk.sink.write("\n");
  if (filename != nullptr) {
    walk.sink.write("             at ");
    walk.sink.write(filename);
    walk.sink.write(":");
    write_number(walk.sink, static_cast<unsigned long long>(lineno < 0 ? 0 : lineno));
    walk.sink.write("\n");
  }
}

int on_frame(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
  Walk& walk = *static_cast<Walk*>(data);
  function = function_name(walk, pc, function);
  if (walk.mode == BacktraceMode::short_frames) {
    const std::string_view name = function != nullptr ? function : "";
    using Verdict = ShortBacktraceFilter::Verdict;
    const Verdict verdict = walk.filter.judge(name, is_runner_frame(filename, name));
    if (verdict == Verdict::leave_out) return 0;
    if (verdict == Verdict::stop) return 1;
    write_frame(walk, function, filename, lineno);
    return verdict == Verdict::show_and_stop ? 1 : 0;
  }
  write_frame(walk, function, filename, lineno);
  return 0;
}

struct RaiseFrameSearch {
  Walk& walk;
  SourceLocation raised_at;
  uintptr_t raised_from;
};

// Writes the frame at the failure's own location, and ends the walk there.
int on_raise_frame(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
  RaiseFrameSearch& search = *static_cast<RaiseFrameSearch*>(data);
  if (filename == nullptr || lineno < 0 || static_cast<std::uint32_t>(lineno) != search.raised_at.line ||
      !same_source(filename, search.raised_at.file)) {
    return 0;
  }
  write_frame(search.walk, function_name(search.walk, pc, function), filename, lineno);
  return 1;
}

// The same found by address, for code without line information: the walk reports a caller's
// frame at its return address less one, the call instruction itself. With inlined frames at
// that address the first, innermost one is the raising code.
int on_raise_caller(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
  RaiseFrameSearch& search = *static_cast<RaiseFrameSearch*>(data);
  if (pc + 1 != search.raised_from && pc != search.raised_from) return 0;
  write_frame(search.walk, function_name(search.walk, pc, function), filename, lineno);
  return 1;
}

}  // namespace

void prepare_backtraces() {
  backtrace_state* state = shared_state();
  if (state == nullptr) return;
  // Reading the debug information happens on the first lookup.
  backtrace_full(state, 0, [](void*, uintptr_t, const char*, int, const char*) { return 1; },
                 ignore_error, nullptr);
}

void write_backtrace_part(NoticeSink& sink, BacktraceMode mode, bool in_signal_handler,
                          SourceLocation raised_at, uintptr_t raised_from) {
  if (mode == BacktraceMode::off) {
    if (take_backtrace_note()) sink.write(backtrace_note);
    return;
  }
  sink.write("stack backtrace:\n");
  backtrace_state* state = shared_state();
  if (state == nullptr) return;
  Walk walk{sink, mode, !in_signal_handler, state};
  backtrace_full(state, 0, on_frame, ignore_error, &walk);
  // A failure of the runner itself, with main gone by a tail call: all was left out.
  if (mode != BacktraceMode::short_frames || walk.printed != 0) return;
  RaiseFrameSearch search{walk, raised_at, raised_from};
  if (raised_at.file != nullptr) backtrace_full(state, 0, on_raise_frame, ignore_error, &search);
  if (walk.printed == 0 && raised_from != 0) {
    backtrace_full(state, 0, on_raise_caller, ignore_error, &search);
  }
}

}  // namespace testrun
