/*
 * Turns the registered cases and the options into the lists a run works through. select_tests
 * narrows the cases step by step; prepare_run then numbers what is left, splits off the benchmarks
 * to measure, reports the counts through `emit` and only then puts the run list in start order. An
 * index therefore tells a case's place in the selection, not when it starts.
 */
#include "runner/selection/selection.hpp"

#include <algorithm>
#include <utility>

#include "runner/registry/bencher.hpp"
#include "runner/selection/shard.hpp"

namespace testrun {

bool filter_matches(std::string_view name, std::string_view filter, bool exact) noexcept {
  // The filter "parse" matches "json::parse_int" as a substring, but not when `exact` is set.
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

namespace {

bool any_matches(std::string_view name, const std::vector<std::string>& texts, bool exact) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return filter_matches(name, text, exact);
  });
}

// A benchmark that is not measured still runs: its function is called once as a test.
TestFunction single_run(TestFunction bench) {
  TestFunction test;
  test.kind = TestFunction::Kind::dynamic_test;
  if (bench.kind == TestFunction::Kind::static_benchmark) {
    // The lambda holds its own copy of the function, since `bench` is gone by the time the test
    // runs.
    test.dynamic_test_fn = [fn = bench.benchmark] {
      Bencher bencher(Bencher::Mode::single);
      return fn(bencher);
    };
  } else {
    test.dynamic_test_fn = [fn = std::move(bench.dynamic_bench_fn)] {
      Bencher bencher(Bencher::Mode::single);
      return fn(bencher);
    };
  }
  return test;
}

void start_longest_first(std::vector<IndexedCase>& run_list, const Durations& recorded) {
  std::vector<std::optional<std::chrono::nanoseconds>> times;
  times.reserve(run_list.size());
  for (const IndexedCase& c : run_list) times.push_back(recorded.of(c.test.desc.name));
  std::vector<IndexedCase> ordered;
  ordered.reserve(run_list.size());
  // Cases are moved out by position, so longest_first must give each position exactly once: a
  // missing one would lose a test, a repeated one would add an emptied case.
  for (const std::size_t i : longest_first(times)) ordered.push_back(std::move(run_list[i]));
  run_list = std::move(ordered);
}

template <class Pred>
void drop_if(std::vector<TestCase>& cases, Pred pred) {
  // remove_if keeps the order of the remaining cases, which preserves registered order through
  // each step.
  cases.erase(std::remove_if(cases.begin(), cases.end(), pred), cases.end());
}

}  // namespace

TestFunction function_to_run(TestFunction fn, bool measured) {
  if (fn.is_benchmark() && !measured) return single_run(std::move(fn));
  return fn;
}

std::vector<TestCase> select_tests(const RunOptions& options, std::vector<TestCase> registered,
                                   const Durations& recorded) {
  std::vector<TestCase> cases = std::move(registered);
  // The check is needed: any_matches is false for an empty list, so without it a run with no
  // filters would drop every case.
  if (!options.filters.empty()) {
    drop_if(cases, [&](const TestCase& c) {
      return !any_matches(c.desc.name, options.filters, options.exact);
    });
  }
  if (!options.skip.empty()) {
    drop_if(cases, [&](const TestCase& c) {
      return any_matches(c.desc.name, options.skip, options.exact);
    });
  }
  if (options.exclude_should_panic) {
    drop_if(cases, [](const TestCase& c) {
      return c.desc.panic_expectation.kind != PanicExpectation::Kind::not_expected;
    });
  }
  switch (options.ignored_mode) {
    case IgnoredMode::no:
      break;
    case IgnoredMode::only:
      // Keeps the ignored cases only, then falls through to clear their flags. Under
      // IgnoredMode::no they stay in the list with the flag set.
      drop_if(cases, [](const TestCase& c) { return !c.desc.ignore; });
      [[fallthrough]];
    case IgnoredMode::also:
      for (TestCase& c : cases) c.desc.ignore = false;
      break;
  }
  // Sharding comes last, so that only cases the other options kept are shared out.
  if (options.engine.shard) return keep_shard(*options.engine.shard, std::move(cases), recorded);
  return cases;
}

IoResult<PreparedRun> prepare_run(const RunOptions& options, std::vector<TestCase> registered,
                                  const EventSink& emit, const Durations& recorded) {
  const std::size_t registered_count = registered.size();
  std::vector<TestCase> selected = select_tests(options, std::move(registered), recorded);
  const std::size_t selected_count = selected.size();

  PreparedRun prepared;
  prepared.run_list.reserve(selected_count);
  for (std::size_t i = 0; i < selected_count; ++i) {
    TestCase& c = selected[i];
    // Worked out before function_to_run, which turns an unmeasured benchmark into a dynamic test,
    // so that is_benchmark() is asked of the original function.
    const bool measured = c.testfn.is_benchmark() && options.run_benchmarks;
    c.testfn = function_to_run(std::move(c.testfn), measured);
    c.desc.padding = measured ? NamePadding::pad_on_right : NamePadding::none;
    auto& list = measured ? prepared.benchmark_list : prepared.run_list;
    list.push_back(IndexedCase{i, std::move(c)});
  }

  // Covers cases dropped by any step, the shard included: 10 registered and 4 selected report 6.
  if (auto error = emit(event::FilteredOut{registered_count - selected_count})) return error;
  const std::optional<std::uint64_t> seed = determine_shuffle_seed(options);
  if (auto error = emit(event::RunBegins{selected_count, seed})) return error;
  // A seed rules out ordering by time. Only run_list is reordered; benchmark_list keeps its order.
  if (seed) {
    shuffle_run_list(*seed, prepared.run_list);
  } else if (!recorded.empty()) {
    start_longest_first(prepared.run_list, recorded);
  }
  return prepared;
}

}  // namespace testrun
