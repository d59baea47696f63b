#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "runner/registry/bencher.hpp"
#include "runner/registry/render.hpp"
#include "runner/notice/source_location.hpp"
#include "runner/registry/test_case.hpp"

namespace testrun {

// Every test declared with TESTRUN_TEST / TESTRUN_BENCH in the program, in ascending byte order
// of name. Declarations register themselves before main; the list is sorted once on first use.
std::span<const TestCase* const> registered_tests();

// Adds a test built at run time (before the runner starts), for generated suites; its function
// may be static or a closure (TestFunction::dynamic_test). The name must be unique, or the run
// refuses to start; the list is re-sorted on the next registered_tests(). Call it from a static
// initializer, or before TESTRUN_MAIN's runner starts in a main of your own:
//
//   const bool registered = [] {
//     for (const std::string& file : sample_files()) {
//       testrun::TestCase c;
//       c.desc.name = "samples::" + file;
//       c.desc.source_path = __FILE__;
//       c.testfn = testrun::TestFunction::dynamic_test([file] {
//         TESTRUN_ASSERT(parses(file));
//         return testrun::TestEntryResult::success();
//       });
//       testrun::register_test(std::move(c));
//     }
//     return true;
//   }();
void register_test(TestCase test);

// Two tests of one full name, in source order; the first such name in byte order.
struct DuplicateName {
  const TestDescriptor* first;
  const TestDescriptor* second;
};
std::optional<DuplicateName> find_duplicate_name(std::span<const TestCase> tests);

// The module path that prefixes the names of tests declared in a namespace:
// TESTRUN_MODULE(outer::inner) inside `namespace outer::inner { ... }`.
struct ModulePath {
  const char* path;
};

// Attributes of a declaration, written after the test's name.
struct IgnoreAttribute {
  const char* message = nullptr;
  constexpr IgnoreAttribute operator()(const char* reason) const { return {reason}; }
  void apply(TestDescriptor& d) const;
};
struct ShouldPanicAttribute {
  const char* expected = nullptr;
  constexpr ShouldPanicAttribute operator()(const char* text) const { return {text}; }
  void apply(TestDescriptor& d) const;
};
struct KindAttribute {
  TestKind kind;
  void apply(TestDescriptor& d) const { d.kind = kind; }
};

namespace detail {
// The test's function wrapped so that it must throw an exception that `matches` accepts.
TestFunction expect_exception(TestFunction inner, const TestDescriptor& desc, std::string expected_name,
                              bool (*matches)(const std::exception_ptr&));

template <class Exception>
bool is_exception(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const Exception&) {
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace detail

// A test that passes only when an Exception (or one derived from it) escapes its body; any
// other exception fails it with a notice naming both types.
template <class Exception>
struct ShouldThrowAttribute {
  void apply(TestCase& c) const {
    c.desc.panic_expectation = PanicExpectation::expected();
    if (c.testfn.is_benchmark()) return;
    c.testfn = detail::expect_exception(std::move(c.testfn), c.desc, type_name(typeid(Exception)),
                                        &detail::is_exception<Exception>);
  }
};

inline constexpr IgnoreAttribute ignore{};
inline constexpr ShouldPanicAttribute should_panic{};
inline constexpr KindAttribute integration_test{TestKind::integration};
inline constexpr KindAttribute documentation_test{TestKind::documentation};
template <class Exception>
inline constexpr ShouldThrowAttribute<Exception> should_throw{};

namespace detail {

struct Declaration {
  ModulePath module;
  const char* fixture;  // the fixture's name for TESTRUN_TEST_F, else null
  const char* function_name;
  SourceLocation name_location;  // the first character of the function's name
};

TestDescriptor make_descriptor(const Declaration& declaration);

// Attributes change the descriptor, or the whole case (should_throw wraps the function).
template <class Attribute>
void apply_attribute(TestCase& c, const Attribute& attribute) {
  if constexpr (requires { attribute.apply(c); }) {
    attribute.apply(c);
  } else {
    static_assert(requires { attribute.apply(c.desc); },
                  "after a test's name come only attributes: testrun::ignore, testrun::should_panic, "
                  "testrun::should_throw<E>, testrun::integration_test, testrun::documentation_test");
    attribute.apply(c.desc);
  }
}

template <class... Attributes>
TestCase make_case(const Declaration& declaration, TestFunction fn, const Attributes&... attributes) {
  TestCase c{make_descriptor(declaration), std::move(fn)};
  (apply_attribute(c, attributes), ...);
  return c;
}

struct Registration {
  explicit Registration(TestCase test);
  explicit Registration(std::vector<TestCase> tests);
};

// A fixture test: a fresh fixture made before the body and destroyed after it. The fixture
// lives on the heap (a large one would not fit a worker's stack) and is destroyed outside the
// unwinding of a failed body, so a destructor declared noexcept(false) may raise a failure too.
template <class Test>
TestEntryResult run_fixture_test() {
  static_assert(std::is_default_constructible_v<Test>,
                "TESTRUN_TEST_F(Fixture, name): the fixture needs a default constructor the test "
                "can reach (public or protected)");
  Test* const test = new Test();  // set-up
  try {
    test->testrun_body();
  } catch (...) {
    delete test;
    throw;
  }
  delete test;  // tear-down
  return TestEntryResult::success();
}

template <class Table>
using TableRow = std::remove_cvref_t<std::ranges::range_reference_t<const Table&>>;

// "::LABEL" for a row with a non-empty text member `label`, else "::INDEX".
template <class Row>
std::string row_suffix(const Row& row, std::size_t index) {
  if constexpr (requires { std::string_view(row.label); }) {
    const std::string_view label(row.label);
    if (!label.empty()) return "::" + std::string(label);
  }
  return "::" + std::to_string(index);
}

template <class Row, class Table, class... Attributes>
std::vector<TestCase> make_table_cases(const Declaration& declaration, void (*body)(const Row&),
                                       const Table& table, const Attributes&... attributes) {
  static_assert(std::ranges::forward_range<const Table&>,
                "TESTRUN_TEST_TABLE(name, rows): the rows are an array or a container");
  static_assert(std::is_copy_constructible_v<Row>, "TESTRUN_TEST_TABLE: the rows must be copyable");
  std::vector<TestCase> cases;
  std::size_t index = 0;
  for (const Row& row : table) {
    auto kept = std::make_shared<const Row>(row);
    TestCase c = make_case(declaration, TestFunction::dynamic_test([body, kept] {
                             body(*kept);
                             return check_termination();
                           }),
                           attributes...);
    c.desc.name += row_suffix(row, index++);
    cases.push_back(std::move(c));
  }
  return cases;
}

// The first character of a declared name: `TESTRUN_TEST(` or `TEST(` then the name, written on
// one line with single blanks between the macro's arguments.
constexpr SourceLocation name_location(SourceLocation reported, std::uint32_t prefix_length,
                                       std::uint32_t arguments_length) {
  SourceLocation start = macro_start(reported, prefix_length + arguments_length);
  start.column += prefix_length;
  return start;
}

// Length of "name, attributes" as written, from the stringized name and attributes.
constexpr std::uint32_t arguments_length(std::size_t name, std::size_t attributes) {
  return static_cast<std::uint32_t>(attributes == 0 ? name : name + 2 + attributes);
}

template <class Body>
TestEntryResult run_body(Body body) {
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    return check_termination();
  } else {
    return check_termination(static_cast<std::int32_t>(body()));
  }
}

}  // namespace detail
}  // namespace testrun

// Tests declared outside any TESTRUN_MODULE have bare names.
inline constexpr ::testrun::ModulePath testrun_module_path{""};

#define TESTRUN_MODULE(path) inline constexpr ::testrun::ModulePath testrun_module_path{#path}

#define TESTRUN_DETAIL_FIRST(first, ...) first
#define TESTRUN_DETAIL_CAT(a, b) TESTRUN_DETAIL_CAT_(a, b)
#define TESTRUN_DETAIL_CAT_(a, b) a##b

#define TESTRUN_DETAIL_DECLARATION(prefix, fixture, name, ...)                                 \
  ::testrun::detail::Declaration {                                                             \
    testrun_module_path, fixture, #name,                                                       \
        ::testrun::detail::name_location(                                                      \
            ::testrun::SourceLocation::current(), sizeof(prefix) - 1,                          \
            ::testrun::detail::arguments_length(sizeof(#name) - 1, sizeof(#__VA_ARGS__) - 1))  \
  }

#define TESTRUN_DETAIL_TEST(spelling, name, ...)                                                \
  static void name();                                                                           \
  static ::testrun::TestEntryResult TESTRUN_DETAIL_CAT(testrun_entry_, name)() {                \
    return ::testrun::detail::run_body(&name);                                                  \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, name){ \
      ::testrun::detail::make_case(                                                             \
          TESTRUN_DETAIL_DECLARATION(spelling "(", nullptr, name, __VA_ARGS__),                              \
          ::testrun::TestFunction::static_test(&TESTRUN_DETAIL_CAT(testrun_entry_, name))      \
              __VA_OPT__(, ) __VA_ARGS__)};                                                     \
  static void name()

#define TESTRUN_DETAIL_BENCH(spelling, name, ...)                                               \
  static void name(::testrun::Bencher&);                                                        \
  static ::testrun::TestEntryResult TESTRUN_DETAIL_CAT(testrun_entry_, name)(::testrun::Bencher & b) { \
    name(b);                                                                                    \
    return ::testrun::check_termination();                                                      \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, name){ \
      ::testrun::detail::make_case(                                                             \
          TESTRUN_DETAIL_DECLARATION(spelling "(", nullptr, name, __VA_ARGS__),                              \
          ::testrun::TestFunction::static_benchmark(&TESTRUN_DETAIL_CAT(testrun_entry_, name)) \
              __VA_OPT__(, ) __VA_ARGS__)};                                                     \
  static void name

#define TESTRUN_DETAIL_TEST_F(spelling, fixture, name, ...)                                     \
  namespace {                                                                                   \
  struct TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_testrun_, name)) final : fixture {     \
    void testrun_body();                                                                        \
  };                                                                                            \
  }                                                                                             \
  static ::testrun::TestEntryResult TESTRUN_DETAIL_CAT(testrun_entry_, TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_, name)))() { \
    return ::testrun::detail::run_fixture_test<TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_testrun_, name))>(); \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_, name))){ \
      ::testrun::detail::make_case(                                                             \
          TESTRUN_DETAIL_DECLARATION(spelling "(" #fixture ", ", #fixture, name, __VA_ARGS__),  \
          ::testrun::TestFunction::static_test(                                                 \
              &TESTRUN_DETAIL_CAT(testrun_entry_, TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_, name)))) \
              __VA_OPT__(, ) __VA_ARGS__)};                                                     \
  void TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_testrun_, name))::testrun_body()

#define TESTRUN_DETAIL_TABLE(spelling, name, ...)                                               \
  static void name(const ::testrun::detail::TableRow<decltype(TESTRUN_DETAIL_FIRST(__VA_ARGS__))>&); \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, name){ \
      ::testrun::detail::make_table_cases(                                                      \
          TESTRUN_DETAIL_DECLARATION(spelling "(", nullptr, name, __VA_ARGS__), &name, __VA_ARGS__)}; \
  static void name

// TESTRUN_TEST(name[, attributes...]) { body } declares and registers a test.
#define TESTRUN_TEST(...) TESTRUN_DETAIL_TEST("TESTRUN_TEST", __VA_ARGS__)
// TESTRUN_BENCH(name[, attributes...])(testrun::Bencher& b) { b.iter([] { ... }); }
#define TESTRUN_BENCH(...) TESTRUN_DETAIL_BENCH("TESTRUN_BENCH", __VA_ARGS__)

// TESTRUN_TEST_F(Fixture, name[, attributes...]) { body }: a test run on a fresh Fixture,
// default-constructed before the body (set-up) and destroyed after it (tear-down); the body is
// a member of a class derived from Fixture, so it reaches the fixture's public and protected
// members directly. Fixture is a plain name; the test's full name is module::Fixture::name.
// Checks in a destructor are best non-fatal (TESTRUN_EXPECT...): a destructor is noexcept
// unless declared noexcept(false), and a failure raised from a noexcept one ends the process.
#define TESTRUN_TEST_F(fixture, ...) TESTRUN_DETAIL_TEST_F("TESTRUN_TEST_F", fixture, __VA_ARGS__)

// TESTRUN_TEST_TABLE(name, rows[, attributes...])(const Row& row) { body }: one test per row of
// `rows` (an array or container, evaluated once before main), named name::LABEL when the row
// has a non-empty text member `label`, else name::INDEX (from 0). Each is listed, filtered,
// run and reported on its own; the attributes apply to every row. Rows are copied.
#define TESTRUN_TEST_TABLE(...) TESTRUN_DETAIL_TABLE("TESTRUN_TEST_TABLE", __VA_ARGS__)

#if defined(TESTRUN_SHORT_MACROS)
#define TEST(...) TESTRUN_DETAIL_TEST("TEST", __VA_ARGS__)
#define BENCH(...) TESTRUN_DETAIL_BENCH("BENCH", __VA_ARGS__)
#endif
