#pragma once

// What a running test asks of the runner itself: to be skipped, a directory of its own, and
// properties for its report.

#include "source_location.hpp"
#include "text.hpp"

namespace testrun {
namespace detail {

// Thrown by skip(). Like a failure it unwinds the body, and like a failure a `catch (...)` in
// the test swallows it (the test is still skipped); it derives from nothing, so
// `catch (const std::exception&)` lets it pass. The reason stays with the running test.
struct SkipRequest {};

}  // namespace detail

// Stops the running test, which is then reported ignored with the reason, in every format, and
// counts neither as passed nor as failed. Works on the test's thread and on threads it started
// through start_thread, also in a test that must fail. A test that failed a check before it was
// skipped fails. Outside a test it is a failure.
[[noreturn]] void skip(SourceLocation at = SourceLocation::current());
[[noreturn]] void skip(const char* reason, SourceLocation at = SourceLocation::current());
[[noreturn]] void skip(const TextBuilder& reason, SourceLocation at = SourceLocation::current());
// Any text with data() and size(), std::string among them.
template <class Text>
[[noreturn]] auto skip(const Text& reason, SourceLocation at = SourceLocation::current())
    -> decltype(TextBuilder(reason.data(), reason.size()), void()) {
  skip(TextBuilder(reason.data(), reason.size()), at);
}

// A fresh, empty directory of the running test's own (under $TMPDIR, else /tmp, named after the
// test), made on the first call; later calls in the same test, also on threads it started, give
// the same one. The path stays valid until the test ends. When the test passes or is skipped
// the directory goes with all it holds; when it fails it is kept, and the test's output names
// it. Outside a test, or when the directory cannot be made, it is a failure.
const char* temp_dir(SourceLocation at = SourceLocation::current());

// Records a name and a value for the running test, which its JUnit entry shows as a property
// (other reports leave them out). A name recorded again keeps its place and takes the new value.
// Works on the test's thread and on threads it started; outside a test it does nothing and
// returns false.
bool record_property(const char* name, const char* value);

}  // namespace testrun

// TESTRUN_SKIP("reason") or TESTRUN_SKIP(): skips the running test from here on.
#define TESTRUN_SKIP(...) ::testrun::skip(__VA_ARGS__)
