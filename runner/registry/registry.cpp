/*
 * Keeps the process-wide list of declared tests and builds its entries. Registration, register_row
 * and register_typed_test each pass a declaration through make_case, which fills the descriptor
 * and may wrap or replace the body as the attributes ask, and then hand the case to register_test.
 * Rows and typed tests add their suffix between the two steps, because sorting and the search for
 * duplicates go by the final name. Benchmarks are sized here too: plan_bench picks calls and
 * samples, and longest_measurement bounds the time from the same constants, so the two must change
 * together.
 */
#include "runner/registry/registry.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <tuple>
#include <vector>

#include "runner/notice/failure.hpp"
#include "runner/registry/session.hpp"

namespace testrun {
namespace {

// Filled by the declarations' static initializers before main, read-only afterwards.
struct Registry {
  std::deque<TestCase> cases;  // stable addresses
  // Points into cases, which may only grow at its end: a deque's push_back leaves existing
  // elements where they are, while erasing would leave pointers dangling.
  std::vector<const TestCase*> sorted;
  bool is_sorted = false;
};

// Built on first use, so a static initializer in any translation unit can register a test whatever
// order the units are initialized in.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

TestList registered_tests() {
  Registry& r = registry();
  // Sorting waits for the first request after a registration, so registering many tests costs one
  // sort. No lock guards the rebuild, so that request must not overlap with another or with a
  // registration.
  if (!r.is_sorted) {
    r.sorted.clear();
    for (const TestCase& c : r.cases) r.sorted.push_back(&c);
    // Stable, so tests of the same name keep the order they were registered in.
    std::stable_sort(r.sorted.begin(), r.sorted.end(),
                     [](const TestCase* a, const TestCase* b) { return a->desc.name < b->desc.name; });
    r.is_sorted = true;
  }
  return r.sorted;
}

void register_test(TestCase test) {
  Registry& r = registry();
  r.cases.push_back(std::move(test));
  r.is_sorted = false;
}

std::optional<DuplicateName> find_duplicate_name(std::span<const TestCase> tests) {
  std::vector<const TestDescriptor*> by_name;
  by_name.reserve(tests.size());
  for (const TestCase& test : tests) by_name.push_back(&test.desc);
  const auto source_order = [](const TestDescriptor* a, const TestDescriptor* b) {
    return std::tie(a->name, a->source_path, a->start_line, a->start_col) <
           std::tie(b->name, b->source_path, b->start_line, b->start_col);
  };
  std::sort(by_name.begin(), by_name.end(), source_order);
  const auto same = std::adjacent_find(by_name.begin(), by_name.end(),
                                       [](const auto* a, const auto* b) { return a->name == b->name; });
  if (same == by_name.end()) return std::nullopt;
  return DuplicateName{*same, *(same + 1)};
}

// The result owns its error text through a raw pointer, null when there is none; copies therefore
// duplicate the string, and each result deletes its own.
TestEntryResult TestEntryResult::failure(std::string text) {
  TestEntryResult result;
  result.error_ = new std::string(std::move(text));
  return result;
}

TestEntryResult::TestEntryResult(const TestEntryResult& other)
    : error_(other.error_ != nullptr ? new std::string(*other.error_) : nullptr) {}

TestEntryResult& TestEntryResult::operator=(const TestEntryResult& other) {
  // The copy is complete before the old text is given up, so a failed allocation leaves this
  // result unchanged. The temporary has to select the move assignment: this operator would
  // otherwise call itself without end.
  if (this != &other) *this = TestEntryResult(other);
  return *this;
}

// The pointer keeps its old value, so the caller must overwrite it or be done with the object.
void TestEntryResult::release() noexcept { delete error_; }

TestEntryResult check_termination(std::int32_t status) {
  if (status == 0) return TestEntryResult::success();
  return TestEntryResult::failure("the test returned a termination value with a non-zero status code (" +
                                  std::to_string(status) + ") which indicates a failure");
}

namespace detail {

// Only differences between two readings mean anything; a steady clock is not moved by changes to
// the system time.
std::int64_t monotonic_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {
constexpr double sample_ns = 10'000'000;      // long beside the clock's resolution and its own cost
constexpr double measure_ns = 1'000'000'000;  // what the samples together may take
constexpr int fewest_samples = 10;            // for a stable median, even when that takes longer
}  // namespace

// Chooses enough calls to fill sample_ns, then enough samples to fill measure_ns. At 100 ns a call
// that is 100,000 calls a sample, and 100 samples fit, if bench_max_samples allows them. At 50 ms
// it is one call and 20 samples; at 1 s only one sample would fit, so fewest_samples raises it to
// 10 and the measurement takes 10 s.
BenchPlan plan_bench(double ns_per_call) noexcept {
  constexpr double most_calls = static_cast<double>(std::int64_t{1} << 30);
  // A time of zero, below zero or NaN gives most_calls, and its sample_cost, not above 0, then
  // gives bench_max_samples, so neither division meets a zero. The clamps also keep both casts to
  // integers in range.
  const double calls = ns_per_call > 0 ? std::clamp(sample_ns / ns_per_call, 1.0, most_calls) : most_calls;
  const double sample_cost = calls * ns_per_call;
  const double fitting = sample_cost > 0 ? measure_ns / sample_cost : bench_max_samples;
  const int samples = static_cast<int>(std::clamp(fitting, double{fewest_samples}, double{bench_max_samples}));
  return {static_cast<std::int64_t>(calls), samples};
}

}  // namespace detail

// The warm-up stops once it has spent bench_warm_up_ns, within its last batch, which is one call
// longer than all before it; a sample takes at most sample_ns or one call, and there are as many
// as fit measure_ns, at least fewest_samples.
std::chrono::nanoseconds longest_measurement(std::chrono::nanoseconds per_call) noexcept {
  using std::chrono::nanoseconds;
  const nanoseconds warm_up = 2 * nanoseconds(detail::bench_warm_up_ns) + per_call;
  const nanoseconds sample = std::max(nanoseconds(static_cast<std::int64_t>(detail::sample_ns)), per_call);
  // The fewest samples outlast measure_ns once a call takes more than 100 ms. At 2 s a call they
  // need 20 s; at 1 ms they need only 100 ms, so the full second counts.
  const nanoseconds samples = std::max(nanoseconds(static_cast<std::int64_t>(detail::measure_ns)),
                                       detail::fewest_samples * sample);
  return warm_up + samples;
}

namespace detail {

TestDescriptor make_descriptor(const Declaration& declaration) {
  TestDescriptor d;
  const std::string_view module = declaration.module.path;
  // Each part brings its own separator, so a test without module or fixture is plain "f" and one
  // with both is "m::Fix::f".
  if (!module.empty()) d.name = std::string(module) + "::";
  if (declaration.fixture != nullptr) d.name += std::string(declaration.fixture) + "::";
  d.name += declaration.function_name;
  d.source_path = declaration.name_location.file;
  d.start_line = d.end_line = declaration.name_location.line;
  d.start_col = declaration.name_location.column;
  // One past the name's last character: a name of 4 characters at column 6 ends at column 10.
  d.end_col = d.start_col + std::string_view(declaration.function_name).size();
  return d;
}

// The order of the steps matters: the expected exception wraps the body first, and a refused time
// limit then replaces body and wrapper alike.
TestCase make_case(const Declaration& declaration, TestFunction fn, const DeclaredAttributes& attributes) {
  TestCase c{make_descriptor(declaration), std::move(fn)};
  TestDescriptor& d = c.desc;
  if (attributes.ignore) {
    d.ignore = true;
    if (attributes.ignore_message != nullptr) d.ignore_message = attributes.ignore_message;
  }
  if (attributes.should_panic) {
    d.panic_expectation = attributes.expected_text != nullptr
                              ? PanicExpectation::expected_with_text(attributes.expected_text)
                              : PanicExpectation::expected();
  }
  d.kind = attributes.kind;
  // Benchmarks are left out because the wrapper runs its inner function through call_test, which
  // can only call static and dynamic tests.
  if (attributes.is_expected_exception != nullptr && !c.testfn.is_benchmark()) {
    c.testfn = expect_exception(std::move(c.testfn), d, type_name(*attributes.expected_exception),
                                attributes.is_expected_exception);
  }
  if (attributes.has_time_limit) {
    const double millis = attributes.time_limit_secs * 1000;
    // Also refuses NaN. The bounds are TESTRUN_TIMEOUT's.
    if (millis >= 0.5 && millis <= longest_time_limit_secs * 1000.0) {
      // The lower bound of 0.5 rounds up to 1, so an accepted limit never becomes 0 ms; 1.4 ms
      // becomes 1.
      d.time_limit_ms = static_cast<std::uint64_t>(std::llround(millis));
    } else {
      // In place of the body, and failing whatever failure the test expects.
      d.panic_expectation = PanicExpectation::not_expected();
      // The error shows when the test runs, not during static initialization. The location is
      // copied into the closure, since the descriptor is moved after this function returns.
      c.testfn = TestFunction::dynamic_test([path = d.source_path, line = d.start_line,
                                             column = d.start_col]() -> TestEntryResult {
        raise_failure("testrun::time_limit takes a number of seconds from 0.001 to 1000000000",
                      {path.c_str(), static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column)});
      });
    }
  }
  return c;
}

Registration::Registration(const Declaration& declaration, StaticTestFn fn, const DeclaredAttributes& attributes) {
  register_test(make_case(declaration, TestFunction::static_test(fn), attributes));
}

Registration::Registration(const Declaration& declaration, StaticBenchFn fn,
                           const DeclaredAttributes& attributes) {
  register_test(make_case(declaration, TestFunction::static_benchmark(fn), attributes));
}

void register_row(const Declaration& declaration, const DeclaredAttributes& attributes, const char* label,
                  std::size_t label_size, std::size_t index, RowTest test) {
  // The runner owns the row's copy from here on, also when registering fails.
  const std::shared_ptr<void> state(test.state, test.destroy);
  // The closure shares ownership of the row, so copies of the test function use the same row and
  // the last one to go destroys it.
  TestCase c = make_case(declaration, TestFunction::dynamic_test([state, run = test.run] {
                           struct Row {
                             const void* state;
                             void (*run)(const void*);
                           };
                           // run_paths gets a captureless function and one context pointer, so the
                           // row and its runner travel together in this struct. It lives on the
                           // stack and is valid only until run_paths returns.
                           const Row row{state.get(), run};
                           return run_paths(
                               [](const void* context) {
                                 const Row& r = *static_cast<const Row*>(context);
                                 r.run(r.state);
                                 return check_termination();
                               },
                               &row);
                         }),
                         attributes);
  c.desc.name += "::";
  // A row without a label is named by its index: "m::f::empty" with the label "empty", "m::f::2"
  // for an unlabelled row at index 2.
  c.desc.name += label_size != 0 ? std::string(label, label_size) : std::to_string(index);
  register_test(std::move(c));
}

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The types of `testrun::types<A, B>` (or `Types<A, B>{}`) at the head of a declaration's text,
// as written; empty when the list is not written out there.
std::vector<std::string_view> written_types(std::string_view text) {
  text = trimmed(text);
  // Strips an optional "::" and then an optional "testrun::", so "::testrun::types<int>" and
  // "types<int>" read the same.
  if (text.substr(0, 2) == "::") text.remove_prefix(2);
  if (text.substr(0, 9) == "testrun::") text.remove_prefix(9);
  if (text.substr(0, 6) != "types<" && text.substr(0, 6) != "Types<") return {};
  text.remove_prefix(6);
  std::vector<std::string_view> types;
  int depth = 0;
  std::size_t start = 0;
  // Only commas outside nested brackets divide the list: "types<std::pair<int, long>, char>" gives
  // "std::pair<int, long>" and "char". A closing bracket lowers the depth only while it is above
  // 0, so the list's own '>' reaches the last branch and ends it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' || c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (depth == 0 && (c == ',' || c == '>')) {
      types.push_back(trimmed(text.substr(start, i - start)));
      if (c == '>') return types;
      start = i + 1;
    }
  }
  // The text ended before the list was closed, so the pieces found so far are dropped.
  return {};
}

}  // namespace

void register_typed_test(const Declaration& declaration, const DeclaredAttributes& attributes, const char* written,
                         std::size_t index, std::size_t count, const std::type_info& type, StaticTestFn fn) {
  TestCase c = make_case(declaration, TestFunction::static_test(fn), attributes);
  const std::vector<std::string_view> types = written_types(written);
  c.desc.name += '<';
  // The written spelling is used only when it yields as many types as were registered; otherwise,
  // as for a list behind an alias, the name comes from the type itself. With "types<int, long>"
  // and index 1, "f" becomes "f<long>".
  c.desc.name += types.size() == count ? std::string(types[index]) : type_name(type);
  c.desc.name += '>';
  register_test(std::move(c));
}

namespace {

// Must not be given a benchmark: whatever is not a static test is called as a dynamic one.
TestEntryResult call_test(const TestFunction& fn) {
  return fn.kind == TestFunction::Kind::static_test ? fn.test() : fn.dynamic_test_fn();
}

}  // namespace

// Turns the outcome around for a test that is required to fail: the expected exception comes back
// as a failure, which satisfies that rule, and anything else except a skip comes back as success,
// which breaks it. The session, when there is one, also gets a message saying what happened
// instead.
TestFunction expect_exception(TestFunction inner, const TestDescriptor& desc, std::string expected_name,
                              bool (*matches)()) {
  // The descriptor moves around; the notice's location is kept apart.
  return TestFunction::dynamic_test([inner = std::move(inner), path = desc.source_path,
                                     line = desc.start_line, column = desc.start_col,
                                     expected_name = std::move(expected_name), matches] {
    // Outside a worker's session the must-fail rule reports it, with a message of its own.
    const auto not_as_expected = [](std::string message) {
      if (TestSession* const session = TestSession::current()) session->fail_expectation(std::move(message));
      return TestEntryResult::success();
    };
    try {
      (void)call_test(inner);
      // The inner result is ignored, so a test that returns an error instead of throwing also
      // counts as not having thrown.
      return not_as_expected("test did not throw the expected " + expected_name);
    } catch (const Failure&) {
      // Its notice is written.
      return not_as_expected("test failed instead of throwing the expected " + expected_name);
    } catch (const SkipRequest&) {
      // Has to be caught before the general handler, which would report a skip as a wrong
      // exception.
      throw;
    } catch (...) {
      const std::string thrown = current_exception_text();
      // matches takes no argument and can only examine the exception being handled, so it must be
      // called inside this handler.
      if (matches()) return TestEntryResult::failure("exception thrown: " + thrown);
      write_failure_notice({path.c_str(), static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column)},
                           "exception thrown: " + thrown + "\n  expected: " + expected_name);
      // Null for an exception that did not come from C++ code, which has no type to name.
      const std::type_info* const type = abi::__cxa_current_exception_type();
      return not_as_expected("test threw " + (type != nullptr ? type_name(*type) : std::string("an exception")) +
                             ", not the expected " + expected_name);
    }
  });
}

}  // namespace detail
}  // namespace testrun
