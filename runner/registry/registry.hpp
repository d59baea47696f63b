#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "runner/registry/bencher.hpp"
#include "runner/notice/source_location.hpp"
#include "runner/registry/test_case.hpp"

namespace testrun {

// Every test declared with TESTRUN_TEST / TESTRUN_BENCH in the program, in ascending byte order
// of name. Declarations register themselves before main; the list is sorted once on first use.
std::span<const TestCase* const> registered_tests();

// Adds a test built at run time (before the runner starts), for generated suites. The name
// must be unique; the list is re-sorted on the next registered_tests().
void register_test(TestCase test);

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

inline constexpr IgnoreAttribute ignore{};
inline constexpr ShouldPanicAttribute should_panic{};
inline constexpr KindAttribute integration_test{TestKind::integration};
inline constexpr KindAttribute documentation_test{TestKind::documentation};

namespace detail {

struct Declaration {
  ModulePath module;
  const char* function_name;
  SourceLocation name_location;  // the first character of the function's name
};

TestDescriptor make_descriptor(const Declaration& declaration);

template <class... Attributes>
TestCase make_case(const Declaration& declaration, TestFunction fn, const Attributes&... attributes) {
  TestCase c{make_descriptor(declaration), std::move(fn)};
  (attributes.apply(c.desc), ...);
  return c;
}

struct Registration {
  explicit Registration(TestCase test);
};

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

#define TESTRUN_DETAIL_DECLARATION(spelling, name, ...)                                        \
  ::testrun::detail::Declaration {                                                             \
    testrun_module_path, #name,                                                                \
        ::testrun::detail::name_location(                                                      \
            ::testrun::SourceLocation::current(), sizeof(spelling "(") - 1,                    \
            ::testrun::detail::arguments_length(sizeof(#name) - 1, sizeof(#__VA_ARGS__) - 1))  \
  }

#define TESTRUN_DETAIL_TEST(spelling, name, ...)                                                \
  static void name();                                                                           \
  static ::testrun::TestEntryResult TESTRUN_DETAIL_CAT(testrun_entry_, name)() {                \
    return ::testrun::detail::run_body(&name);                                                  \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, name){ \
      ::testrun::detail::make_case(                                                             \
          TESTRUN_DETAIL_DECLARATION(spelling, name, __VA_ARGS__),                              \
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
          TESTRUN_DETAIL_DECLARATION(spelling, name, __VA_ARGS__),                              \
          ::testrun::TestFunction::static_benchmark(&TESTRUN_DETAIL_CAT(testrun_entry_, name)) \
              __VA_OPT__(, ) __VA_ARGS__)};                                                     \
  static void name

// TESTRUN_TEST(name[, attributes...]) { body } declares and registers a test.
#define TESTRUN_TEST(...) TESTRUN_DETAIL_TEST("TESTRUN_TEST", __VA_ARGS__)
// TESTRUN_BENCH(name[, attributes...])(testrun::Bencher& b) { b.iter([] { ... }); }
#define TESTRUN_BENCH(...) TESTRUN_DETAIL_BENCH("TESTRUN_BENCH", __VA_ARGS__)

#if defined(TESTRUN_SHORT_MACROS)
#define TEST(...) TESTRUN_DETAIL_TEST("TEST", __VA_ARGS__)
#define BENCH(...) TESTRUN_DETAIL_BENCH("BENCH", __VA_ARGS__)
#endif
