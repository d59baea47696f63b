#pragma once

// TESTRUN_TYPED_TEST: one test body over a list of types, each type a test of its own.

#include <cstddef>
#include <typeinfo>

#include "declare.hpp"
#include "failure.hpp"
#include "render.hpp"

namespace testrun {

// A list of types for TESTRUN_TYPED_TEST: `testrun::types<int, double>`, or `Numbers{}` after
// `using Numbers = testrun::Types<int, double>;`.
template <class... T>
struct Types {};
template <class... T>
inline constexpr Types<T...> types{};

namespace detail {

// One type's test, named declaration<TYPE>: the type as `written` spells it when the list is
// written out there (the declaration's text after its name), else as the runner shows types.
void register_typed_test(const Declaration& declaration, const DeclaredAttributes& attributes, const char* written,
                         std::size_t index, std::size_t count, const std::type_info& type, StaticTestFn fn);

// Every failure of the test names its type.
template <class Body, class TestType>
TestEntryResult run_typed_once(const void*) {
  Body::template run<TestType>();
  return check_termination();
}

template <class Body, class TestType>
TestEntryResult run_typed_test() {
  TextBuilder type("TestType = ");
  append_type_name(type, typeid(TestType));
  const FailureContext scope(static_cast<TextBuilder&&>(type));
  return run_paths(&run_typed_once<Body, TestType>, nullptr);
}

template <class Body, class... T, class... Attributes>
Registration::Rows register_typed(const Declaration& declaration, const char* written, Types<T...>,
                                  const Attributes&... attributes) {
  const DeclaredAttributes declared = detail::attributes(attributes...);
  std::size_t index = 0;
  (register_typed_test(declaration, declared, written, index++, sizeof...(T), typeid(T), &run_typed_test<Body, T>),
   ...);
  return {};
}

}  // namespace detail
}  // namespace testrun

#define TESTRUN_DETAIL_TYPED(spelling, name, ...)                                               \
  template <class TestType>                                                                     \
  static void name();                                                                           \
  namespace {                                                                                   \
  struct TESTRUN_DETAIL_CAT(testrun_typed_, name) {                                             \
    template <class TestType>                                                                   \
    static void run() {                                                                         \
      name<TestType>();                                                                         \
    }                                                                                           \
  };                                                                                            \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, name){ \
      ::testrun::detail::register_typed<TESTRUN_DETAIL_CAT(testrun_typed_, name)>(              \
          TESTRUN_DETAIL_DECLARATION(spelling "(", nullptr, #name,                              \
                                     ::testrun::detail::arguments_length(sizeof(#name) - 1,     \
                                                                         sizeof(#__VA_ARGS__) - 1)), \
          #__VA_ARGS__, __VA_ARGS__)};                                                          \
  template <class TestType>                                                                     \
  static void name()

// TESTRUN_TYPED_TEST(name, testrun::types<A, B, ...>[, attributes...]) { body }: the body once
// for each type, as the type `TestType`, each a test of its own named name<A> (the type as
// written in the list; for a list given by name, as the runner shows types), and each failure
// carries the line "  scope: TestType = A". The attributes apply to every type.
#define TESTRUN_TYPED_TEST(...) TESTRUN_DETAIL_TYPED("TESTRUN_TYPED_TEST", __VA_ARGS__)
