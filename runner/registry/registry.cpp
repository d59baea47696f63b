#include "runner/registry/registry.hpp"

#include <algorithm>
#include <deque>
#include <vector>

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
  d.name = module.empty() ? std::string(declaration.function_name)
                          : std::string(module) + "::" + declaration.function_name;
  d.source_path = declaration.name_location.file;
  d.start_line = d.end_line = declaration.name_location.line;
  d.start_col = declaration.name_location.column;
  d.end_col = d.start_col + std::string_view(declaration.function_name).size();
  return d;
}

Registration::Registration(TestCase test) { register_test(std::move(test)); }

}  // namespace detail
}  // namespace testrun
