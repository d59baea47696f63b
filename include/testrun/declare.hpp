#pragma once

// Declaring tests: TESTRUN_TEST, TESTRUN_BENCH, TESTRUN_TEST_F, TESTRUN_TEST_TABLE,
// TESTRUN_MODULE and the attributes written after a test's name.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "bencher.hpp"
#include "section.hpp"
#include "source_location.hpp"
#include "test_entry.hpp"

namespace testrun {

// The module path that prefixes the names of tests declared in a namespace:
// TESTRUN_MODULE(outer::inner) inside `namespace outer::inner { ... }`, or at global scope for
// the whole file.
struct ModulePath {
  const char* path;
};

namespace detail {

// What the attributes of one declaration ask for.
struct DeclaredAttributes {
  bool ignore = false;
  const char* ignore_message = nullptr;
  bool should_panic = false;
  const char* expected_text = nullptr;
  TestKind kind = TestKind::unit;
  // should_throw<E>: tells, inside a handler, whether the exception being handled is an E.
  bool (*is_expected_exception)() = nullptr;
  const std::type_info* expected_exception = nullptr;
  bool has_time_limit = false;
  double time_limit_secs = 0;
};

}  // namespace detail

// Attributes of a declaration, written after the test's name.
struct IgnoreAttribute {
  const char* message = nullptr;
  constexpr IgnoreAttribute operator()(const char* reason) const { return {reason}; }
  constexpr void apply(detail::DeclaredAttributes& a) const {
    a.ignore = true;
    if (message != nullptr) a.ignore_message = message;
  }
};
struct ShouldPanicAttribute {
  const char* expected = nullptr;
  constexpr ShouldPanicAttribute operator()(const char* text) const { return {text}; }
  constexpr void apply(detail::DeclaredAttributes& a) const {
    a.should_panic = true;
    a.expected_text = expected;
  }
};
struct KindAttribute {
  TestKind kind;
  constexpr void apply(detail::DeclaredAttributes& a) const { a.kind = kind; }
};

namespace detail {
template <class Exception>
bool is_handled_exception() {
  try {
    throw;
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
  void apply(detail::DeclaredAttributes& a) const {
    a.should_panic = true;
    a.expected_text = nullptr;
    a.is_expected_exception = &detail::is_handled_exception<Exception>;
    a.expected_exception = &typeid(Exception);
  }
};

// A time limit of the test's own, in seconds to the millisecond, in place of TESTRUN_TIMEOUT's
// (also when that is unset): testrun::time_limit(2), testrun::time_limit(0.25).
struct TimeLimitAttribute {
  double seconds;
  constexpr void apply(detail::DeclaredAttributes& a) const {
    a.has_time_limit = true;
    a.time_limit_secs = seconds;
  }
};
constexpr TimeLimitAttribute time_limit(double seconds) { return {seconds}; }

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

template <class Attribute, class = void>
inline constexpr bool is_attribute = false;
template <class Attribute>
inline constexpr bool is_attribute<
    Attribute, std::void_t<decltype(std::declval<const Attribute&>().apply(std::declval<DeclaredAttributes&>()))>> = true;

// Closes a declaration's attributes, so that none need follow the name.
struct AttributesEnd {};

inline void apply_attribute(DeclaredAttributes&, AttributesEnd) noexcept {}

template <class Attribute>
void apply_attribute(DeclaredAttributes& declared, const Attribute& attribute) {
  static_assert(is_attribute<Attribute>,
                "after a test's name come only attributes: testrun::ignore, testrun::should_panic, "
                "testrun::should_throw<E>, testrun::time_limit(seconds), testrun::integration_test, "
                "testrun::documentation_test");
  if constexpr (is_attribute<Attribute>) attribute.apply(declared);
}

template <class... Attributes>
DeclaredAttributes attributes(const Attributes&... attributes) {
  DeclaredAttributes declared;
  (apply_attribute(declared, attributes), ...);
  return declared;
}

// A test of a table's row: the row's copy and the body that takes it, type-erased for the
// runner, which owns it from registration on.
struct RowTest {
  void* state;
  void (*run)(const void* state);
  void (*destroy)(void* state) noexcept;
};

// Registers the declared test before main.
struct Registration {
  Registration(const Declaration& declaration, StaticTestFn fn, const DeclaredAttributes& attributes);
  Registration(const Declaration& declaration, StaticBenchFn fn, const DeclaredAttributes& attributes);
  struct Rows {};
  explicit Registration(Rows) noexcept {}
};

// One row's test, named declaration::LABEL for a non-empty label, else declaration::INDEX.
void register_row(const Declaration& declaration, const DeclaredAttributes& attributes, const char* label,
                  std::size_t label_size, std::size_t index, RowTest test);

// A fixture test: a fresh fixture made before the body and destroyed after it. The fixture
// lives on the heap (a large one would not fit a worker's stack) and is destroyed outside the
// unwinding of a failed body, so a destructor declared noexcept(false) may raise a failure too.
template <class Test>
TestEntryResult run_fixture_once(const void*) {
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

// Each path of the test's sections on a fixture of its own.
template <class Test>
TestEntryResult run_fixture_test() {
  return run_paths(&run_fixture_once<Test>, nullptr);
}

template <class Table, class = void>
inline constexpr bool has_member_begin = false;
template <class Table>
inline constexpr bool has_member_begin<Table, std::void_t<decltype(std::declval<const Table&>().begin())>> = true;
template <class Table, class = void>
inline constexpr bool has_free_begin = false;
template <class Table>
inline constexpr bool has_free_begin<Table, std::void_t<decltype(begin(std::declval<const Table&>()))>> = true;

template <class Table>
auto table_begin(const Table& table) {
  if constexpr (std::is_array_v<Table>) {
    return table + 0;
  } else if constexpr (has_member_begin<Table>) {
    return table.begin();
  } else {
    return begin(table);
  }
}

template <class Table>
using TableRow = std::remove_cv_t<std::remove_reference_t<decltype(*table_begin(std::declval<const Table&>()))>>;

template <class Row>
struct KeptRow {
  void (*body)(const Row&);
  Row row;

  static void run(const void* state) {
    const KeptRow& kept = *static_cast<const KeptRow*>(state);
    kept.body(kept.row);
  }
  static void destroy(void* state) noexcept { delete static_cast<KeptRow*>(state); }
};

template <class Row, class = void>
inline constexpr bool has_text_label = false;
template <class Row>
inline constexpr bool has_text_label<Row, std::void_t<decltype(std::declval<const Row&>().label.data()),
                                                      decltype(std::declval<const Row&>().label.size())>> = true;
template <class Row, class = void>
inline constexpr bool has_pointer_label = false;
template <class Row>
inline constexpr bool has_pointer_label<Row, std::void_t<decltype(std::declval<const Row&>().label)>> =
    std::is_convertible_v<decltype((std::declval<const Row&>().label)), const char*>;

// A row's text member `label`, when it has one.
template <class Row>
void register_kept_row(const Declaration& declaration, const DeclaredAttributes& declared, const Row& row,
                       std::size_t index, RowTest test) {
  if constexpr (has_text_label<Row>) {
    register_row(declaration, declared, row.label.data(), row.label.size(), index, test);
  } else if constexpr (has_pointer_label<Row>) {
    const char* const label = row.label;
    std::size_t size = 0;
    while (label != nullptr && label[size] != '\0') ++size;
    register_row(declaration, declared, label, size, index, test);
  } else {
    register_row(declaration, declared, nullptr, 0, index, test);
  }
}

template <class Row, class Table, class... Attributes>
Registration::Rows register_table(const Declaration& declaration, void (*body)(const Row&), const Table& table,
                                  const Attributes&... attributes) {
  static_assert(std::is_array_v<Table> || has_member_begin<Table> || has_free_begin<Table>,
                "TESTRUN_TEST_TABLE(name, rows): the rows are an array or a container");
  static_assert(std::is_copy_constructible_v<Row>, "TESTRUN_TEST_TABLE: the rows must be copyable");
  const DeclaredAttributes declared = detail::attributes(attributes...);
  std::size_t index = 0;
  for (const Row& row : table) {
    KeptRow<Row>* const kept = new KeptRow<Row>{body, row};
    register_kept_row(declaration, declared, row, index++, {kept, &KeptRow<Row>::run, &KeptRow<Row>::destroy});
  }
  return {};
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
TestEntryResult run_body_once(const void* context) {
  const Body body = *static_cast<const Body*>(context);
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    return check_termination();
  } else {
    return check_termination(static_cast<std::int32_t>(body()));
  }
}

template <class Body>
TestEntryResult run_body(Body body) {
  // The common body, a plain function, costs a test file no instantiation at all.
  if constexpr (std::is_same_v<Body, void (*)()>) {
    return run_paths(body);
  } else {
    return run_paths(&run_body_once<Body>, &body);
  }
}

}  // namespace detail
}  // namespace testrun

namespace testrun::detail {

// A module's path carried in a type, eight characters to a word, so that TESTRUN_MODULE only
// declares: a declaration may be repeated where a definition may not, and the same path
// declared twice in one scope is one declaration, while two different paths conflict.
inline constexpr std::size_t module_path_words = 16;

constexpr unsigned long long module_word(const char* text, std::size_t size, std::size_t word) {
  unsigned long long packed = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = word * 8 + i;
    const unsigned char c = at < size ? static_cast<unsigned char>(text[at]) : 0;
    packed |= static_cast<unsigned long long>(c) << (8 * i);
  }
  return packed;
}

template <std::size_t Size>
struct ModuleText {
  char chars[Size];
};

template <unsigned long long... Words>
constexpr ModuleText<sizeof...(Words) * 8 + 1> unpack_module_path() {
  ModuleText<sizeof...(Words) * 8 + 1> text{};
  const unsigned long long words[] = {Words...};
  for (std::size_t i = 0; i < sizeof...(Words) * 8; ++i) {
    text.chars[i] = static_cast<char>((words[i / 8] >> (8 * (i % 8))) & 0xff);
  }
  return text;
}

template <unsigned long long... Words>
inline constexpr ModuleText<sizeof...(Words) * 8 + 1> module_text = unpack_module_path<Words...>();

template <unsigned long long... Words>
struct ModuleName {};

constexpr ModulePath module_path(const ModulePath*) { return {""}; }
template <unsigned long long... Words>
constexpr ModulePath module_path(const ModuleName<Words...>*) {
  return {module_text<Words...>.chars};
}

}  // namespace testrun::detail

// Tests declared outside any TESTRUN_MODULE have bare names. A module is a function, not a
// variable, so that one declared at global scope overloads this default rather than
// conflicting with it, and one declared in a namespace hides it. Only its return type is ever
// used, so the function is declared and never defined (a template, so that no compiler asks
// for its definition). The alias beside it is what makes two different paths in one scope
// conflict, as two function templates that differ in their return type would not.
constexpr ::testrun::ModulePath testrun_module_path(...) { return {""}; }

// TESTRUN_MODULE(path): the tests declared after it in this namespace (or, at global scope, in
// this file) are named path::test. It may be repeated with the same path, as a file made of
// several parts does.
#define TESTRUN_MODULE(path)                                                                          \
  using testrun_module_name = ::testrun::detail::ModuleName<TESTRUN_DETAIL_MODULE_WORDS_(#path)>;   \
  template <class...>                                                                                \
  testrun_module_name testrun_module_path(int);                                                      \
  static_assert(sizeof(#path) - 1 <= ::testrun::detail::module_path_words * 8,                       \
                "TESTRUN_MODULE: a module path has at most 128 characters")
#define TESTRUN_DETAIL_MODULE_WORD_(text, word) ::testrun::detail::module_word(text, sizeof(text) - 1, word)
#define TESTRUN_DETAIL_MODULE_WORDS_(text)                                                            \
  TESTRUN_DETAIL_MODULE_WORD_(text, 0), TESTRUN_DETAIL_MODULE_WORD_(text, 1),                        \
      TESTRUN_DETAIL_MODULE_WORD_(text, 2), TESTRUN_DETAIL_MODULE_WORD_(text, 3),                    \
      TESTRUN_DETAIL_MODULE_WORD_(text, 4), TESTRUN_DETAIL_MODULE_WORD_(text, 5),                    \
      TESTRUN_DETAIL_MODULE_WORD_(text, 6), TESTRUN_DETAIL_MODULE_WORD_(text, 7),                    \
      TESTRUN_DETAIL_MODULE_WORD_(text, 8), TESTRUN_DETAIL_MODULE_WORD_(text, 9),                    \
      TESTRUN_DETAIL_MODULE_WORD_(text, 10), TESTRUN_DETAIL_MODULE_WORD_(text, 11),                  \
      TESTRUN_DETAIL_MODULE_WORD_(text, 12), TESTRUN_DETAIL_MODULE_WORD_(text, 13),                  \
      TESTRUN_DETAIL_MODULE_WORD_(text, 14), TESTRUN_DETAIL_MODULE_WORD_(text, 15)
#define TESTRUN_DETAIL_MODULE_PATH() \
  ::testrun::detail::module_path(static_cast<const decltype(testrun_module_path(0))*>(nullptr))

// Macros that take a name and then optional attributes take them all as `...`, so that a name
// alone leaves the variadic part non-empty: FIRST and REST split them again, each called with
// one more (empty) argument.
#define TESTRUN_DETAIL_FIRST(...) TESTRUN_DETAIL_FIRST_(__VA_ARGS__, )
#define TESTRUN_DETAIL_FIRST_(first, ...) first
#define TESTRUN_DETAIL_REST_(first, ...) __VA_ARGS__
#define TESTRUN_DETAIL_STRING(...) TESTRUN_DETAIL_STRING_(__VA_ARGS__)
#define TESTRUN_DETAIL_STRING_(...) #__VA_ARGS__
#define TESTRUN_DETAIL_CAT(a, b) TESTRUN_DETAIL_CAT_(a, b)
#define TESTRUN_DETAIL_CAT_(a, b) a##b
// The attributes after the name, as arguments of a call.
#define TESTRUN_DETAIL_ATTRIBUTES(...) \
  ::testrun::detail::attributes(TESTRUN_DETAIL_REST_(__VA_ARGS__, ) ::testrun::detail::AttributesEnd{})

// `name_text` is the test's name as a literal; `arguments` is the length of the macro's
// arguments from the name to the closing parenthesis.
#define TESTRUN_DETAIL_DECLARATION(prefix, fixture, name_text, arguments)                         \
  ::testrun::detail::Declaration {                                                                \
    TESTRUN_DETAIL_MODULE_PATH(), fixture, name_text,                                                   \
        ::testrun::detail::name_location(::testrun::SourceLocation::current(), sizeof(prefix) - 1, \
                                         static_cast<std::uint32_t>(arguments))                    \
  }

#define TESTRUN_DETAIL_TEST(spelling, ...) \
  TESTRUN_DETAIL_TEST_NAMED(spelling, TESTRUN_DETAIL_FIRST(__VA_ARGS__), sizeof(#__VA_ARGS__) - 1, __VA_ARGS__)
#define TESTRUN_DETAIL_TEST_NAMED(spelling, name, arguments, ...)                              \
  static void name();                                                                           \
  static ::testrun::TestEntryResult TESTRUN_DETAIL_CAT(testrun_entry_, name)() {                \
    return ::testrun::detail::run_body(&name);                                                  \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, name){ \
      TESTRUN_DETAIL_DECLARATION(spelling "(", nullptr, TESTRUN_DETAIL_STRING(name), arguments), \
      &TESTRUN_DETAIL_CAT(testrun_entry_, name), TESTRUN_DETAIL_ATTRIBUTES(__VA_ARGS__)};        \
  static void name()

// A test named by a string: the function takes its name from the line, the test its name from
// the text.
#define TESTRUN_DETAIL_CASE(spelling, id, ...)                                                 \
  static void id();                                                                             \
  static ::testrun::TestEntryResult TESTRUN_DETAIL_CAT(testrun_entry_, id)() {                  \
    return ::testrun::detail::run_body(&id);                                                    \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, id){   \
      TESTRUN_DETAIL_DECLARATION(spelling "(", nullptr, TESTRUN_DETAIL_FIRST(__VA_ARGS__),      \
                                 sizeof(#__VA_ARGS__) - 1),                                     \
      &TESTRUN_DETAIL_CAT(testrun_entry_, id), TESTRUN_DETAIL_ATTRIBUTES(__VA_ARGS__)};          \
  static void id()

#define TESTRUN_DETAIL_BENCH(spelling, ...) \
  TESTRUN_DETAIL_BENCH_NAMED(spelling, TESTRUN_DETAIL_FIRST(__VA_ARGS__), sizeof(#__VA_ARGS__) - 1, __VA_ARGS__)
#define TESTRUN_DETAIL_BENCH_NAMED(spelling, name, arguments, ...)                             \
  static void name(::testrun::Bencher&);                                                        \
  static ::testrun::TestEntryResult TESTRUN_DETAIL_CAT(testrun_entry_, name)(::testrun::Bencher & b) { \
    name(b);                                                                                    \
    return ::testrun::check_termination();                                                      \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, name){ \
      TESTRUN_DETAIL_DECLARATION(spelling "(", nullptr, TESTRUN_DETAIL_STRING(name), arguments), \
      &TESTRUN_DETAIL_CAT(testrun_entry_, name), TESTRUN_DETAIL_ATTRIBUTES(__VA_ARGS__)};        \
  static void name

#define TESTRUN_DETAIL_TEST_F(spelling, fixture, ...)                   \
  TESTRUN_DETAIL_TEST_F_NAMED(spelling, fixture, TESTRUN_DETAIL_FIRST(__VA_ARGS__), \
                              sizeof(#__VA_ARGS__) - 1, __VA_ARGS__)
#define TESTRUN_DETAIL_TEST_F_NAMED(spelling, fixture, name, arguments, ...)                     \
  namespace {                                                                                   \
  struct TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_testrun_, name)) final : fixture {     \
    void testrun_body();                                                                        \
  };                                                                                            \
  }                                                                                             \
  static ::testrun::TestEntryResult TESTRUN_DETAIL_CAT(testrun_entry_, TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_, name)))() { \
    return ::testrun::detail::run_fixture_test<TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_testrun_, name))>(); \
  }                                                                                             \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_, name))){ \
      TESTRUN_DETAIL_DECLARATION(spelling "(" #fixture ", ", #fixture, TESTRUN_DETAIL_STRING(name), arguments), \
      &TESTRUN_DETAIL_CAT(testrun_entry_, TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_, name))), \
      TESTRUN_DETAIL_ATTRIBUTES(__VA_ARGS__)};                                                   \
  void TESTRUN_DETAIL_CAT(fixture, TESTRUN_DETAIL_CAT(_testrun_, name))::testrun_body()

#define TESTRUN_DETAIL_TABLE(spelling, name, ...)                                               \
  static void name(const ::testrun::detail::TableRow<decltype(TESTRUN_DETAIL_FIRST(__VA_ARGS__))>&); \
  static const ::testrun::detail::Registration TESTRUN_DETAIL_CAT(testrun_registration_, name){ \
      ::testrun::detail::register_table(                                                        \
          TESTRUN_DETAIL_DECLARATION(spelling "(", nullptr, #name,                              \
                                     ::testrun::detail::arguments_length(sizeof(#name) - 1, sizeof(#__VA_ARGS__) - 1)), \
          &name, __VA_ARGS__)};                                                                 \
  static void name

// TESTRUN_TEST(name[, attributes...]) { body } declares and registers a test.
#define TESTRUN_TEST(...) TESTRUN_DETAIL_TEST("TESTRUN_TEST", __VA_ARGS__)
// TESTRUN_CASE("free text"[, attributes...]) { body }: a test whose name is the text as
// written, blanks and all (module::free text inside a TESTRUN_MODULE). At most one on a line.
#define TESTRUN_CASE(...) \
  TESTRUN_DETAIL_CASE("TESTRUN_CASE", TESTRUN_DETAIL_CAT(testrun_case_, __LINE__), __VA_ARGS__)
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
