#include "runner/registry/registry.hpp"

#include <algorithm>
#include <deque>
#include <tuple>
#include <vector>

#include "runner/notice/failure.hpp"

namespace testrun {
namespace {

// Filled by the declarations' static initializers before main, read-only afterwards.
struct Registry {
  std::deque<TestCase> cases;  // stable addresses
  std::vector<const TestCase*> sorted;
  bool is_sorted = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::span<const TestCase* const> registered_tests() {
  Registry& r = registry();
  if (!r.is_sorted) {
    r.sorted.clear();
    for (const TestCase& c : r.cases) r.sorted.push_back(&c);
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

void IgnoreAttribute::apply(TestDescriptor& d) const {
  d.ignore = true;
  if (message != nullptr) d.ignore_message = message;
}

void ShouldPanicAttribute::apply(TestDescriptor& d) const {
  d.panic_expectation = expected != nullptr ? PanicExpectation::expected_with_text(expected)
                                            : PanicExpectation::expected();
}

TestEntryResult check_termination(std::int32_t status) {
  if (status == 0) return TestEntryResult::success();
  return TestEntryResult::failure("the test returned a termination value with a non-zero status code (" +
                                  std::to_string(status) + ") which indicates a failure");
}

namespace detail {

TestDescriptor make_descriptor(const Declaration& declaration) {
  TestDescriptor d;
  const std::string_view module = declaration.module.path;
  if (!module.empty()) d.name = std::string(module) + "::";
  if (declaration.fixture != nullptr) d.name += std::string(declaration.fixture) + "::";
  d.name += declaration.function_name;
  d.source_path = declaration.name_location.file;
  d.start_line = d.end_line = declaration.name_location.line;
  d.start_col = declaration.name_location.column;
  d.end_col = d.start_col + std::string_view(declaration.function_name).size();
  return d;
}

Registration::Registration(TestCase test) { register_test(std::move(test)); }

Registration::Registration(std::vector<TestCase> tests) {
  for (TestCase& test : tests) register_test(std::move(test));
}

namespace {

TestEntryResult call_test(const TestFunction& fn) {
  return fn.kind == TestFunction::Kind::static_test ? fn.test() : fn.dynamic_test_fn();
}

}  // namespace

TestFunction expect_exception(TestFunction inner, const TestDescriptor& desc, std::string expected_name,
                              bool (*matches)(const std::exception_ptr&)) {
  // The descriptor moves around; the notice's location is kept apart.
  return TestFunction::dynamic_test([inner = std::move(inner), path = desc.source_path,
                                     line = desc.start_line, column = desc.start_col,
                                     expected_name = std::move(expected_name), matches] {
    try {
      // Ending without the exception is not failing as asked: the must-fail rule reports it.
      (void)call_test(inner);
      return TestEntryResult::success();
    } catch (const Failure&) {
      // A failed assertion is not the exception asked for; its notice is written.
      return TestEntryResult::success();
    } catch (...) {
      const std::string thrown = current_exception_text();
      if (matches(std::current_exception())) return TestEntryResult::failure("exception thrown: " + thrown);
      write_failure_notice({path.c_str(), static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column)},
                           "exception thrown: " + thrown + "\n  expected: " + expected_name);
      return TestEntryResult::success();
    }
  });
}

}  // namespace detail
}  // namespace testrun
