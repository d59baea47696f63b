#pragma once

// Listeners of a run's events, for a project's own reporting beside the runner's reports: one
// class and one line registering it, with no change to the runner.
//
//   class Timings final : public testrun::Listener {
//    public:
//     void test_finished(const testrun::ListenedTest& test) override {
//       std::fprintf(stderr, "%.*s took %lld ns\n", int(test.name.size()), test.name.data(),
//                    static_cast<long long>(test.time.count()));
//     }
//   };
//   TESTRUN_LISTENER(Timings);
//
// Every run of the program makes one object of each registered listener before its first test
// and destroys it after the last report is written. Its calls come one at a time, on the
// runner's thread, after the runner's own reports have had the event. What a listener throws
// ends the run as a failure of the runner does. A run that stops on an I/O error, or whose
// process ends early (a crash, an interruption), does not reach run_end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace testrun {

// How a test ended, as a listener hears it.
enum class ListenedOutcome : std::uint8_t {
  passed,
  failed,
  ignored,
  timed_out,  // passed, but over its critical time while time limits are enforced
  measured,   // a benchmark that was measured
};

// A finished test. The views last as long as the call.
struct ListenedTest {
  std::string_view name;
  ListenedOutcome outcome = ListenedOutcome::passed;
  std::string_view message;         // a failure's text, where the runner has one
  std::string_view output;          // what the reported attempt captured
  std::chrono::nanoseconds time{};  // the time its entry call took
  std::uint32_t attempt = 1;        // more than 1 when the test failed and ran again
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual void run_start(std::size_t /*test_count*/) {}
  virtual void test_start(std::string_view /*name*/) {}
  virtual void test_finished(const ListenedTest& /*test*/) {}
  // Whether the run passed, as its exit status will say.
  virtual void run_end(bool /*passed*/) {}
};

using MakeListener = std::unique_ptr<Listener> (*)();

// Adds a listener to every run of the program, under `name`, after those registered before it.
// Call it before the runner starts (TESTRUN_LISTENER does, from a static initializer). False,
// and nothing added, when a listener of that name is registered already.
bool register_listener(std::string_view name, MakeListener make);

namespace detail {
template <class Made>
std::unique_ptr<Listener> make_listener() {
  return std::unique_ptr<Listener>(new Made());
}
}  // namespace detail

}  // namespace testrun

// Registers the default-constructible listener class `Type` under its name; at namespace scope.
#define TESTRUN_LISTENER(Type)                                                  \
  [[maybe_unused]] static const bool TESTRUN_DETAIL_LISTENER_NAME(__LINE__) = \
      ::testrun::register_listener(#Type, &::testrun::detail::make_listener<Type>)
#define TESTRUN_DETAIL_LISTENER_NAME(line) TESTRUN_DETAIL_LISTENER_NAME_(line)
#define TESTRUN_DETAIL_LISTENER_NAME_(line) testrun_listener_##line
