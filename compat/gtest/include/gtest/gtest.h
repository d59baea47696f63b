#pragma once

// GoogleTest's test-file interface on the runner: TEST and TEST_F register runner tests named
// Suite.Name, and the assertions report through the runner's checks, so a suite written for
// GoogleTest builds unchanged against testrun::gtest (with testrun::gtest_main for a ready main).
//
// A fatal assertion (ASSERT_*, FAIL) ends the whole test, also from a helper function, where
// GoogleTest returns from the helper alone; the test fails either way. Forms this header does
// not provide (mocks; EXPECT_THAT without <gmock/gmock.h>) are declared so that using one fails
// to compile with a message naming it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
// Suites written for GoogleTest use what its header brings in without including it themselves:
// std::cout and std::cerr, the C library's strings and numbers.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <testrun/testrun.hpp>

// A failure's path, which a test runs rarely: never inlined into the test's body.
#define GTEST_TR_COLD_ __attribute__((noinline, cold))

namespace testing {

class Test;

namespace internal {
struct TestAccess;

template <class...>
inline constexpr bool dependent_false = false;

template <class T, class = void>
inline constexpr bool streamable = false;
template <class T>
inline constexpr bool streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>> =
    true;
}  // namespace internal

// The text streamed into an assertion with <<. Its stream is made on the first <<, and the
// members that every check site calls are out of line, which keeps each site small to compile.
class Message {
 public:
  Message() noexcept = default;
  Message(const Message& other);
  Message& operator=(const Message& other);
  explicit Message(const char* text);
  ~Message();

  template <class T>
  Message& operator<<(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) return append("(null)");
    }
    if constexpr (std::is_same_v<T, bool>) {
      return append(value ? "true" : "false");
    } else {
      static_assert(internal::streamable<T>, "a value streamed into a GoogleTest assertion needs an operator<<");
      stream() << value;
      return *this;
    }
  }
  Message& operator<<(std::ostream& (*manipulator)(std::ostream&));
  Message& operator<<(const Message& other);
  friend std::ostream& operator<<(std::ostream& out, const Message& message) { return out << message.GetString(); }

  std::string GetString() const;

 private:
  std::ostream& stream();
  Message& append(const char* text);

  std::unique_ptr<std::ostringstream> stream_;
};

// The outcome of a check, with its message; what predicates for EXPECT_TRUE return.
class AssertionResult {
 public:
  AssertionResult(const AssertionResult& other);
  AssertionResult& operator=(const AssertionResult& other);
  ~AssertionResult();
  template <class T, std::enable_if_t<!std::is_convertible_v<const T&, AssertionResult>, int> = 0>
  explicit AssertionResult(const T& success) : gtest_tr_passed_(static_cast<bool>(success)) {}

  explicit operator bool() const { return gtest_tr_passed_; }
  AssertionResult operator!() const;
  const char* message() const { return message_ != nullptr ? message_->c_str() : ""; }
  const char* failure_message() const { return message(); }

  template <class T>
  AssertionResult& operator<<(const T& value) {
    Message piece;
    piece << value;
    return append(piece);
  }
  AssertionResult& operator<<(std::ostream& (*manipulator)(std::ostream&));

 private:
  AssertionResult& append(const Message& piece);

 public:
  // Read by the checks' macros directly, so that a check compiled without optimization makes no
  // call to learn it.
  bool gtest_tr_passed_ = false;

 private:
  std::unique_ptr<std::string> message_;
};

inline AssertionResult AssertionSuccess() { return AssertionResult(true); }
inline AssertionResult AssertionFailure() { return AssertionResult(false); }
inline AssertionResult AssertionFailure(const Message& message) { return AssertionFailure() << message; }

// The base of every test; a fixture derives from it.
class Test {
 public:
  virtual ~Test() = default;
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  static void SetUpTestCase() {}
  static void TearDownTestCase() {}

  // The failures this header's checks reported in the running test so far, on its thread.
  static bool HasFatalFailure();
  static bool HasNonfatalFailure();
  static bool HasFailure() { return HasFatalFailure() || HasNonfatalFailure(); }
  // A property of the running test, in its JUnit entry; outside a test (an environment's set-up)
  // it goes nowhere. A suite's set-up runs inside its first test, which takes what it records.
  static void RecordProperty(const std::string& key, const std::string& value);
  template <class Value, std::enable_if_t<!std::is_convertible_v<const Value&, std::string>, int> = 0>
  static void RecordProperty(const std::string& key, const Value& value) {
    RecordProperty(key, (Message() << value).GetString());
  }

 protected:
  Test() = default;
  virtual void SetUp() {}
  virtual void TearDown() {}

 private:
  virtual void TestBody() = 0;
  friend struct internal::TestAccess;
};

// The predicates of EXPECT_EXIT, on the child's wait status.
class ExitedWithCode {
 public:
  explicit ExitedWithCode(int exit_code) : exit_code_(exit_code) {}
  bool operator()(int exit_status) const;

 private:
  int exit_code_;
};
class KilledBySignal {
 public:
  explicit KilledBySignal(int signum) : signum_(signum) {}
  bool operator()(int exit_status) const;

 private:
  int signum_;
};

void InitGoogleTest(int* argc, char** argv);
void InitGoogleTest();

// Set up before the first test of the run and torn down after the last, in each process that
// runs tests (with a process per test, in each test's process).
class Environment {
 public:
  virtual ~Environment() = default;
  virtual void SetUp() {}
  virtual void TearDown() {}
};

// Takes ownership; environments are set up in the order they were added, torn down in reverse.
Environment* AddGlobalTestEnvironment(Environment* environment);

namespace internal {

// A value as failures show it: its PrintTo where argument-dependent lookup finds one, else as
// the runner renders it (operator<< among its forms).
template <class T, class = void>
inline constexpr bool has_print_to = false;
template <class T>
inline constexpr bool
    has_print_to<T, std::void_t<decltype(PrintTo(std::declval<const T&>(), std::declval<std::ostream*>()))>> = true;

template <class T>
std::string print(const T& value) {
  if constexpr (has_print_to<T>) {
    std::ostringstream out;
    PrintTo(value, &out);
    return out.str();
  } else {
    ::testrun::TextBuilder out;
    ::testrun::render_to(out, value);
    return out.to<std::string>();
  }
}

// Integers compare by value whatever their signedness; everything else, pointers to characters
// too, by its own operator.
enum class Relation : std::uint8_t { eq, ne, lt, le, gt, ge };

template <Relation R, class A, class B>
bool holds(const A& a, const B& b) {
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    const int order = ::testrun::detail::compare_integers(::testrun::detail::widened(a), ::testrun::detail::widened(b));
    if constexpr (R == Relation::eq) return order == 0;
    if constexpr (R == Relation::ne) return order != 0;
    if constexpr (R == Relation::lt) return order < 0;
    if constexpr (R == Relation::le) return order <= 0;
    if constexpr (R == Relation::gt) return order > 0;
    if constexpr (R == Relation::ge) return order >= 0;
  } else if constexpr ((R == Relation::eq || R == Relation::ne) && ((std::is_integral_v<A> && std::is_pointer_v<B>) ||
                                                                    (std::is_pointer_v<A> && std::is_integral_v<B>))) {
    // A null pointer constant (0, NULL) against a pointer, as GoogleTest takes it.
    bool equal = false;
    if constexpr (std::is_pointer_v<B>) equal = a == 0 && b == nullptr;
    if constexpr (std::is_pointer_v<A>) equal = b == 0 && a == nullptr;
    return equal == (R == Relation::eq);
  } else {
    if constexpr (R == Relation::eq) return static_cast<bool>(a == b);
    if constexpr (R == Relation::ne) return static_cast<bool>(a != b);
    if constexpr (R == Relation::lt) return static_cast<bool>(a < b);
    if constexpr (R == Relation::le) return static_cast<bool>(a <= b);
    if constexpr (R == Relation::gt) return static_cast<bool>(a > b);
    if constexpr (R == Relation::ge) return static_cast<bool>(a >= b);
  }
}

AssertionResult equality_failure(const char* left_text, const char* right_text, const std::string& left,
                                 const std::string& right, bool ignoring_case = false);
AssertionResult relation_failure(Relation relation, const char* left_text, const char* right_text,
                                 const std::string& left, const std::string& right);

// Kept out of the test's body, which the optimizer then has only the comparison of to work on.
template <Relation R, class A, class B>
GTEST_TR_COLD_ AssertionResult compare_failure(const char* left_text, const char* right_text, const A& left,
                                               const B& right) {
  if constexpr (R == Relation::eq) {
    return equality_failure(left_text, right_text, print(left), print(right));
  } else {
    return relation_failure(R, left_text, right_text, print(left), print(right));
  }
}

// 0 or NULL on the left of a pointer is the null pointer, as in GoogleTest (and no warning of
// NULL passed as an integer).
template <Relation R, class A, class B, std::enable_if_t<!(std::is_integral_v<A> && std::is_pointer_v<B>), int> = 0>
AssertionResult compare(const char* left_text, const char* right_text, const A& left, const B& right);
template <Relation R, class B>
AssertionResult compare(const char* left_text, const char* right_text, std::nullptr_t, B* right) {
  return compare<R>(left_text, right_text, static_cast<B*>(nullptr), right);
}

template <Relation R, class A, class B, std::enable_if_t<!(std::is_integral_v<A> && std::is_pointer_v<B>), int>>
AssertionResult compare(const char* left_text, const char* right_text, const A& left, const B& right) {
  if (holds<R>(left, right)) return AssertionSuccess();
  return compare_failure<R>(left_text, right_text, left, right);
}

AssertionResult boolean_failure(const char* text, const AssertionResult& result, bool expected);

AssertionResult text_eq(const char* left_text, const char* right_text, const char* left, const char* right);
AssertionResult text_ne(const char* left_text, const char* right_text, const char* left, const char* right);
AssertionResult text_case_eq(const char* left_text, const char* right_text, const char* left, const char* right);
AssertionResult text_case_ne(const char* left_text, const char* right_text, const char* left, const char* right);
AssertionResult text_eq(const char* left_text, const char* right_text, const wchar_t* left, const wchar_t* right);
AssertionResult text_ne(const char* left_text, const char* right_text, const wchar_t* left, const wchar_t* right);

AssertionResult float_eq(const char* left_text, const char* right_text, float left, float right);
AssertionResult double_eq(const char* left_text, const char* right_text, double left, double right);
AssertionResult near(const char* left_text, const char* right_text, const char* tolerance_text, double left,
                     double right, double tolerance);

// The runner's own exceptions (a failed fatal check, a skip) pass every throw check.
template <class Statement>
AssertionResult throws_nothing(const char* statement_text, const Statement& statement) {
  try {
    statement();
    return AssertionSuccess();
  } catch (const ::testrun::Failure&) {
    throw;
  } catch (const ::testrun::detail::SkipRequest&) {
    throw;
  } catch (...) {
  }
  return AssertionFailure() << "Expected: " << statement_text << " doesn't throw an exception.\n  Actual: it throws.";
}

template <class Statement>
AssertionResult throws_any(const char* statement_text, const Statement& statement) {
  try {
    statement();
  } catch (const ::testrun::Failure&) {
    throw;
  } catch (const ::testrun::detail::SkipRequest&) {
    throw;
  } catch (...) {
    return AssertionSuccess();
  }
  return AssertionFailure() << "Expected: " << statement_text << " throws an exception.\n  Actual: it doesn't.";
}

template <class Exception, class Statement>
AssertionResult throws_a(const char* statement_text, const char* type_text, const Statement& statement) {
  const char* actual = "it throws nothing.";
  try {
    statement();
  } catch (const Exception&) {
    return AssertionSuccess();
  } catch (const ::testrun::Failure&) {
    throw;
  } catch (const ::testrun::detail::SkipRequest&) {
    throw;
  } catch (...) {
    actual = "it throws a different type.";
  }
  return AssertionFailure() << "Expected: " << statement_text << " throws an exception of type " << type_text
                            << ".\n  Actual: " << actual;
}

template <class Predicate, class... Values>
AssertionResult predicate_holds(const char* predicate_text, std::initializer_list<const char*> texts,
                                const Predicate& predicate, const Values&... values) {
  if (predicate(values...)) return AssertionSuccess();
  AssertionResult failure = AssertionFailure();
  failure << predicate_text << "(";
  const char* separator = "";
  for (const char* text : texts) {
    failure << separator << text;
    separator = ", ";
  }
  failure << ") evaluates to false, where";
  const char* const* text = texts.begin();
  ((failure << "\n" << *text++ << " evaluates to " << print(values)), ...);
  return failure;
}

template <class Statement>
AssertionResult no_fatal_failure(const char* statement_text, const Statement& statement) {
  try {
    statement();
    return AssertionSuccess();
  } catch (const ::testrun::Failure&) {
    // Its notice is written; the test goes on, failed.
  }
  return AssertionFailure() << "Expected: " << statement_text
                            << " doesn't generate new fatal failures in the current thread.\n  Actual: it does.";
}

bool died(int exit_status);
AssertionResult judge_death(const char* statement_text, const ::testrun::detail::ChildEnd& end,
                            bool (*predicate)(const void* predicate, int exit_status), const void* predicate_object,
                            const std::string& regex);

template <class Statement, class Predicate>
AssertionResult death_check(const char* statement_text, const Statement& statement, const Predicate& predicate,
                            const std::string& regex) {
  const ::testrun::detail::ChildEnd end =
      ::testrun::detail::run_in_child([](const void* s) { (*static_cast<const Statement*>(s))(); }, &statement);
  return judge_death(
      statement_text, end,
      [](const void* p, int exit_status) {
        return static_cast<bool>((*static_cast<const Predicate*>(p))(exit_status));
      },
      &predicate, regex);
}

struct Died {
  bool operator()(int exit_status) const { return died(exit_status); }
};

// Reports a failed check once its message is streamed: `helper = Message() << ...`, where the
// assignment binds after every <<.
class AssertHelper {
 public:
  AssertHelper(bool fatal, ::testrun::SourceLocation at, const char* failure)
      : fatal_(fatal), at_(at), failure_(failure) {}
  // A place given as GoogleTest gives one, without a column: the line's start.
  AssertHelper(bool fatal, const char* file, int line, const char* failure)
      : AssertHelper(fatal, ::testrun::SourceLocation{file, static_cast<std::uint32_t>(line), 1}, failure) {}
  void operator=(const Message& message) const;

 private:
  bool fatal_;
  ::testrun::SourceLocation at_;
  const char* failure_;
};

// A failed check, reported once its message is streamed; an aggregate, so that a check compiled
// without optimization makes no call to build it.
struct FailedCheck {
  bool fatal;
  ::testrun::SourceLocation at;
  const AssertionResult* result;
  void operator=(const Message& message) const;
};
// The same with the place as GCC's __builtin_source_location() gives it, a constant.
struct FailedCheckHere {
  bool fatal;
  const void* here;
  const AssertionResult* result;
  void operator=(const Message& message) const;
};

class SkipHelper {
 public:
  explicit SkipHelper(::testrun::SourceLocation at) : at_(at) {}
  [[noreturn]] void operator=(const Message& message) const;

 private:
  ::testrun::SourceLocation at_;
};

struct SuccessHelper {
  void operator=(const Message&) const {}
};

// A fixture's suite-wide set-up, run once per process before the first of its tests.
// Both spellings of each hook are kept: which one the fixture defines is decided when the suite
// is entered, since comparing function addresses is no constant expression under the sanitizers.
struct SuiteHooks {
  const std::type_info* suite;
  void (*set_up_suite)();
  void (*set_up_case)();
  void (*tear_down_suite)();
  void (*tear_down_case)();
};
void enter_suite(const SuiteHooks& hooks);
// SetUp, the body and TearDown (which runs whatever the two before it did).
void run_phases(Test& test);

struct TestAccess {
  static void set_up(Test& test) { test.SetUp(); }
  static void body(Test& test) { test.TestBody(); }
  static void tear_down(Test& test) { test.TearDown(); }
};

constexpr SuiteHooks suite_hooks(const std::type_info& suite, void (*set_up_suite)(), void (*set_up_case)(),
                                 void (*tear_down_suite)(), void (*tear_down_case)()) {
  return {&suite, set_up_suite, set_up_case, tear_down_suite, tear_down_case};
}

// What a declaration leaves to the runner: how to make its test, and its suite's hooks. The rest
// is one function for every test, which keeps each declaration small to compile.
struct TestMaker {
  Test* (*make)();
  const SuiteHooks* hooks;
};
::testrun::TestEntryResult run_made(const TestMaker& maker);

template <class TestClass>
Test* make_test() {
  return new TestClass();
}

template <class Fixture, class TestClass>
::testrun::TestEntryResult run_test() {
  static_assert(std::is_base_of_v<Test, Fixture>, "TEST_F: the fixture must derive from testing::Test");
  return run_made({&make_test<TestClass>, &TestClass::gtest_tr_suite_hooks});
}

// A TEST or TEST_F as constant data, which declare() registers: one call for each test in the
// program's start-up, and nothing else for the compiler to make of it.
struct TestDeclaration {
  const char* suite;
  const char* name;
  ::testrun::SourceLocation at;
  TestMaker maker;
};
bool declare(const TestDeclaration& declaration);

// A test named suite.name, as TEST gives one; `run` is called with `state`, which the test keeps.
// A typed test gives its type, a value-parameterized one how to show its value, for the listing.
void register_test(const std::string& suite, const std::string& name, ::testrun::SourceLocation at,
                   std::shared_ptr<const void> state, ::testrun::TestEntryResult (*run)(const void* state),
                   const std::type_info* type_param = nullptr, std::string (*value_param)(const void* state) = nullptr);
// "A, B,  C" as the names A, B and C.
std::vector<std::string> split_names(const char* names);
// Called once before the run starts: value-parameterized tests register their instances then,
// whatever the order in which their tests and instantiations were declared.
void on_run_start(void (*register_now)());

}  // namespace internal

// Typed tests: the types of TYPED_TEST_SUITE and INSTANTIATE_TYPED_TEST_SUITE_P.
template <class... T>
struct Types {};

namespace internal {

template <class T>
struct TypeListOf {
  using type = Types<T>;
};
template <class... T>
struct TypeListOf<Types<T...>> {
  using type = Types<T...>;
};

struct DefaultTypeNames {
  template <class T>
  static std::string GetName(int index) {
    return std::to_string(index);
  }
};

template <class TypesOrType, class NameGenerator = DefaultTypeNames>
struct TypedSuite {
  using types = typename TypeListOf<TypesOrType>::type;
  using names = NameGenerator;
};

template <template <class> class... Tests>
struct Templates {};

template <template <class> class Test, class T>
::testrun::TestEntryResult run_typed_test(const void*) {
  return run_test<Test<T>, Test<T>>();
}

template <class Names, class T, template <class> class... Tests>
void register_type(const std::string& prefix, int index, const std::vector<std::string>& names,
                   ::testrun::SourceLocation at) {
  const std::string suite = prefix + "/" + Names::template GetName<T>(index);
  std::size_t name = 0;
  (register_test(suite, names.at(name++), at, nullptr, &run_typed_test<Tests, T>, &typeid(T)), ...);
}

// Each test of the list for each type, named PREFIX/TYPE_NAME.TEST.
template <class Suite, template <class> class... Tests, class... T>
bool register_typed(Templates<Tests...>, Types<T...>, const std::string& prefix, const char* test_names,
                    ::testrun::SourceLocation at) {
  const std::vector<std::string> names = split_names(test_names);
  int index = 0;
  (register_type<typename Suite::names, T, Tests...>(prefix, index++, names, at), ...);
  return true;
}

template <class T>
struct CurrentParameter {
  static inline thread_local const T* value = nullptr;
};

}  // namespace internal

// Value-parameterized tests.
template <class T>
class WithParamInterface {
 public:
  using ParamType = T;
  virtual ~WithParamInterface() = default;
  // The parameter of the test running on this thread.
  static const ParamType& GetParam() { return *internal::CurrentParameter<T>::value; }
};

template <class T>
class TestWithParam : public Test, public WithParamInterface<T> {};

template <class T>
struct TestParamInfo {
  TestParamInfo(const T& a_param, std::size_t an_index) : param(a_param), index(an_index) {}
  T param;
  std::size_t index;
};

struct PrintToStringParamName {
  template <class T>
  std::string operator()(const TestParamInfo<T>& info) const {
    return internal::print(info.param);
  }
};

namespace internal {

// The generators: each gives its values as the parameter type asks.
template <class... T>
struct ValueArray {
  std::tuple<T...> values;
  template <class P>
  std::vector<P> as() const {
    return std::apply([](const T&... v) { return std::vector<P>{static_cast<P>(v)...}; }, values);
  }
};

template <class V>
struct ValueList {
  std::vector<V> values;
  template <class P>
  std::vector<P> as() const {
    std::vector<P> out;
    for (const V& v : values) out.push_back(static_cast<P>(v));
    return out;
  }
};

template <class... G>
struct CombinedValues {
  std::tuple<G...> generators;

  template <class P>
  std::vector<P> as() const {
    return combine<P>(std::index_sequence_for<G...>{});
  }

 private:
  template <class P, std::size_t... I>
  std::vector<P> combine(std::index_sequence<I...>) const {
    const std::tuple<std::vector<std::tuple_element_t<I, P>>...> lists{
        std::get<I>(generators).template as<std::tuple_element_t<I, P>>()...};
    std::vector<P> out;
    P current;
    append<0>(lists, current, out);
    return out;
  }
  // Every combination, the first generator's values varying slowest.
  template <std::size_t At, class Lists, class P>
  static void append(const Lists& lists, P& current, std::vector<P>& out) {
    if constexpr (At == std::tuple_size_v<Lists>) {
      out.push_back(current);
    } else {
      for (const auto& value : std::get<At>(lists)) {
        std::get<At>(current) = value;
        append<At + 1>(lists, current, out);
      }
    }
  }
};

struct DefaultParamNames {
  template <class T>
  std::string operator()(const TestParamInfo<T>& info) const {
    return std::to_string(info.index);
  }
};

// The tests and instantiations of one value-parameterized fixture.
template <class Suite>
class ParamSuite {
 public:
  using ParamType = typename Suite::ParamType;

  static ParamSuite& instance() {
    static ParamSuite suite;
    return suite;
  }

  bool add_test(const char* suite, const char* name, ::testrun::SourceLocation at,
                ::testrun::TestEntryResult (*run)()) {
    tests_.push_back({suite, name, at, run});
    return true;
  }

  template <class Generator, class Namer = DefaultParamNames>
  bool add_instance(const char* prefix, ::testrun::SourceLocation at, const Generator& generator,
                    const Namer& namer = Namer()) {
    Instance instance{prefix, at, generator.template as<ParamType>(), {}};
    for (std::size_t i = 0; i < instance.values.size(); ++i) {
      instance.names.push_back(namer(TestParamInfo<ParamType>(instance.values[i], i)));
    }
    instances_.push_back(std::move(instance));
    return true;
  }

 private:
  struct ParamTest {
    const char* suite;
    const char* name;
    ::testrun::SourceLocation at;
    ::testrun::TestEntryResult (*run)();
  };
  struct Instance {
    std::string prefix;
    ::testrun::SourceLocation at;
    std::vector<ParamType> values;
    std::vector<std::string> names;
  };
  // What one registered test runs: its body with its parameter current.
  struct Bound {
    ParamType value;
    ::testrun::TestEntryResult (*run)();
    static ::testrun::TestEntryResult call(const void* state) {
      const Bound& bound = *static_cast<const Bound*>(state);
      CurrentParameter<ParamType>::value = &bound.value;
      return bound.run();
    }
    static std::string shown(const void* state) { return print(static_cast<const Bound*>(state)->value); }
  };

  ParamSuite() { on_run_start(&register_all); }

  static void register_all() {
    ParamSuite& self = instance();
    for (const Instance& instance : self.instances_) {
      for (const ParamTest& test : self.tests_) {
        const std::string suite = instance.prefix.empty() ? test.suite : instance.prefix + "/" + test.suite;
        for (std::size_t i = 0; i < instance.values.size(); ++i) {
          register_test(suite, std::string(test.name) + "/" + instance.names[i], test.at,
                        std::make_shared<const Bound>(Bound{instance.values[i], test.run}), &Bound::call, nullptr,
                        &Bound::shown);
        }
      }
    }
  }

  std::vector<ParamTest> tests_;
  std::vector<Instance> instances_;
};

}  // namespace internal

template <class... T>
internal::ValueArray<T...> Values(T... values) {
  return {std::tuple<T...>(values...)};
}

template <class Container>
auto ValuesIn(const Container& container) {
  using std::begin;
  using std::end;
  using Value = std::remove_cv_t<std::remove_reference_t<decltype(*begin(container))>>;
  return internal::ValueList<Value>{std::vector<Value>(begin(container), end(container))};
}

template <class Iterator>
auto ValuesIn(Iterator first, Iterator last) {
  using Value = std::remove_cv_t<std::remove_reference_t<decltype(*first)>>;
  return internal::ValueList<Value>{std::vector<Value>(first, last)};
}

template <class T, class Step = T>
internal::ValueList<T> Range(T start, T end, Step step = 1) {
  internal::ValueList<T> range;
  for (T value = start; value < end; value = static_cast<T>(value + step)) range.values.push_back(value);
  return range;
}

inline internal::ValueList<bool> Bool() { return {{false, true}}; }

template <class... Generators>
internal::CombinedValues<Generators...> Combine(const Generators&... generators) {
  return {std::tuple<Generators...>(generators...)};
}
namespace internal {

int run_all_tests();

}  // namespace internal

template <class T>
std::string PrintToString(const T& value) {
  return internal::print(value);
}

}  // namespace testing

inline int RUN_ALL_TESTS() { return ::testing::internal::run_all_tests(); }

#define GTEST_TR_CAT_(a, b) GTEST_TR_CAT2_(a, b)
#define GTEST_TR_CAT2_(a, b) a##b

// Where a check is written: GCC gives the first letter of the outermost macro, Clang its closing
// parenthesis.
#define GTEST_TR_HERE_ ::testrun::SourceLocation::current()
// A failed check at the same place, given as constants: no call makes it.
#if defined(__clang__)
#define GTEST_TR_FAILED_CHECK_(fatal, result)                                                     \
  ::testing::internal::FailedCheck {                                                              \
    fatal, ::testrun::SourceLocation{__builtin_FILE(), __builtin_LINE(), __builtin_COLUMN()}, result \
  }
#else
#define GTEST_TR_FAILED_CHECK_(fatal, result) \
  ::testing::internal::FailedCheckHere { fatal, __builtin_source_location(), result }
#endif

// Keeps an `else` after the macro from binding to the macro's own `if`.
#define GTEST_TR_ELSE_BLOCKER_ \
  switch (0)                   \
  case 0:                      \
  default:

#define GTEST_TR_CHECK_(result, fatal)                                                                       \
  GTEST_TR_ELSE_BLOCKER_                                                                                     \
  if (const ::testing::AssertionResult gtest_tr_result = (result); gtest_tr_result.gtest_tr_passed_)        \
    ;                                                                                                        \
  else                                                                                                       \
    GTEST_TR_FAILED_CHECK_(fatal, &gtest_tr_result) = ::testing::Message()

#define GTEST_TR_CLASS_(suite, name) suite##_##name##_Test

// A declaration is constant data where its place in the source is a constant (not with GCC in
// C++17, where it is made at start-up).
#if defined(__clang__) || __cplusplus > 201703L
#define GTEST_TR_DECLARED_ constexpr
#else
#define GTEST_TR_DECLARED_ const
#endif

#define GTEST_TR_TEST_(suite, name, fixture, spelling)                                                                 \
  static_assert(sizeof(#suite) > 1, spelling ": the suite name must not be empty");                                    \
  static_assert(sizeof(#name) > 1, spelling ": the test name must not be empty");                                      \
  static_assert(std::is_base_of_v<::testing::Test, fixture>, spelling ": the fixture must derive from testing::Test"); \
  class GTEST_TR_CLASS_(suite, name) : public fixture {                                                                \
   public:                                                                                                             \
    GTEST_TR_CLASS_(suite, name)() = default;                                                                          \
    /* Named through this class, which reaches the fixture's protected members. */                                     \
    static constexpr ::testing::internal::SuiteHooks gtest_tr_suite_hooks = ::testing::internal::suite_hooks(          \
        typeid(fixture), &GTEST_TR_CLASS_(suite, name)::SetUpTestSuite, &GTEST_TR_CLASS_(suite, name)::SetUpTestCase,  \
        &GTEST_TR_CLASS_(suite, name)::TearDownTestSuite, &GTEST_TR_CLASS_(suite, name)::TearDownTestCase);            \
                                                                                                                       \
   private:                                                                                                            \
    void TestBody() override;                                                                                          \
  };                                                                                                                   \
  [[maybe_unused]] static GTEST_TR_DECLARED_ ::testing::internal::TestDeclaration GTEST_TR_CAT_(                   \
      gtest_tr_declared_, GTEST_TR_CLASS_(suite, name)){                                                             \
      #suite, #name,                                                                                                 \
      ::testrun::detail::name_location(::testrun::SourceLocation::current(),                                         \
                                       static_cast<std::uint32_t>(sizeof(spelling "(" #suite ", ") - 1),             \
                                       static_cast<std::uint32_t>(sizeof(#name) - 1)),                               \
      ::testing::internal::TestMaker{&::testing::internal::make_test<GTEST_TR_CLASS_(suite, name)>,                  \
                                     &GTEST_TR_CLASS_(suite, name)::gtest_tr_suite_hooks}};                          \
  [[maybe_unused]] static const bool GTEST_TR_CAT_(gtest_tr_registered_, GTEST_TR_CLASS_(suite, name)) =             \
      ::testing::internal::declare(GTEST_TR_CAT_(gtest_tr_declared_, GTEST_TR_CLASS_(suite, name)));                 \
  void GTEST_TR_CLASS_(suite, name)::TestBody()

#define TEST(suite, name) GTEST_TR_TEST_(suite, name, ::testing::Test, "TEST")
#define TEST_F(fixture, name) GTEST_TR_TEST_(fixture, name, fixture, "TEST_F")
#define GTEST_TEST(suite, name) TEST(suite, name)

#define FRIEND_TEST(suite, name) friend class GTEST_TR_CLASS_(suite, name)

// Boolean conditions.
#define GTEST_TR_BOOLEAN_(condition_text, condition, expected, fatal)                                \
  GTEST_TR_ELSE_BLOCKER_                                                                             \
  if (const ::testing::AssertionResult gtest_tr_result = ::testing::AssertionResult(condition);      \
      static_cast<bool>(gtest_tr_result) == (expected))                                              \
    ;                                                                                                \
  else                                                                                               \
    ::testing::internal::AssertHelper(                                                               \
        fatal, GTEST_TR_HERE_,                                                                       \
        ::testing::internal::boolean_failure(condition_text, gtest_tr_result, expected).message()) = \
        ::testing::Message()

#define EXPECT_TRUE(condition) GTEST_TR_BOOLEAN_(#condition, condition, true, false)
#define EXPECT_FALSE(condition) GTEST_TR_BOOLEAN_(#condition, condition, false, false)
#define ASSERT_TRUE(condition) GTEST_TR_BOOLEAN_(#condition, condition, true, true)
#define ASSERT_FALSE(condition) GTEST_TR_BOOLEAN_(#condition, condition, false, true)
#define GTEST_EXPECT_TRUE(condition) EXPECT_TRUE(condition)
#define GTEST_EXPECT_FALSE(condition) EXPECT_FALSE(condition)
#define GTEST_ASSERT_TRUE(condition) ASSERT_TRUE(condition)
#define GTEST_ASSERT_FALSE(condition) ASSERT_FALSE(condition)

// Comparisons.
// The operands' texts are made where the user's macro is expanded, before their own macros are.
#define GTEST_TR_COMPARE_(relation, left_text, right_text, left, right, fatal)                                   \
  GTEST_TR_CHECK_(                                                                                               \
      ::testing::internal::compare<::testing::internal::Relation::relation>(left_text, right_text, left, right), \
      fatal)

#define EXPECT_EQ(left, right) GTEST_TR_COMPARE_(eq, #left, #right, left, right, false)
#define EXPECT_NE(left, right) GTEST_TR_COMPARE_(ne, #left, #right, left, right, false)
#define EXPECT_LT(left, right) GTEST_TR_COMPARE_(lt, #left, #right, left, right, false)
#define EXPECT_LE(left, right) GTEST_TR_COMPARE_(le, #left, #right, left, right, false)
#define EXPECT_GT(left, right) GTEST_TR_COMPARE_(gt, #left, #right, left, right, false)
#define EXPECT_GE(left, right) GTEST_TR_COMPARE_(ge, #left, #right, left, right, false)
#define ASSERT_EQ(left, right) GTEST_TR_COMPARE_(eq, #left, #right, left, right, true)
#define ASSERT_NE(left, right) GTEST_TR_COMPARE_(ne, #left, #right, left, right, true)
#define ASSERT_LT(left, right) GTEST_TR_COMPARE_(lt, #left, #right, left, right, true)
#define ASSERT_LE(left, right) GTEST_TR_COMPARE_(le, #left, #right, left, right, true)
#define ASSERT_GT(left, right) GTEST_TR_COMPARE_(gt, #left, #right, left, right, true)
#define ASSERT_GE(left, right) GTEST_TR_COMPARE_(ge, #left, #right, left, right, true)
#define GTEST_ASSERT_EQ(left, right) ASSERT_EQ(left, right)
#define GTEST_ASSERT_NE(left, right) ASSERT_NE(left, right)
#define GTEST_ASSERT_LT(left, right) ASSERT_LT(left, right)
#define GTEST_ASSERT_LE(left, right) ASSERT_LE(left, right)
#define GTEST_ASSERT_GT(left, right) ASSERT_GT(left, right)
#define GTEST_ASSERT_GE(left, right) ASSERT_GE(left, right)

// C strings.
#define GTEST_TR_TEXT_(check, left_text, right_text, left, right, fatal) \
  GTEST_TR_CHECK_(::testing::internal::check(left_text, right_text, left, right), fatal)
#define EXPECT_STREQ(left, right) GTEST_TR_TEXT_(text_eq, #left, #right, left, right, false)
#define EXPECT_STRNE(left, right) GTEST_TR_TEXT_(text_ne, #left, #right, left, right, false)
#define EXPECT_STRCASEEQ(left, right) GTEST_TR_TEXT_(text_case_eq, #left, #right, left, right, false)
#define EXPECT_STRCASENE(left, right) GTEST_TR_TEXT_(text_case_ne, #left, #right, left, right, false)
#define ASSERT_STREQ(left, right) GTEST_TR_TEXT_(text_eq, #left, #right, left, right, true)
#define ASSERT_STRNE(left, right) GTEST_TR_TEXT_(text_ne, #left, #right, left, right, true)
#define ASSERT_STRCASEEQ(left, right) GTEST_TR_TEXT_(text_case_eq, #left, #right, left, right, true)
#define ASSERT_STRCASENE(left, right) GTEST_TR_TEXT_(text_case_ne, #left, #right, left, right, true)

// Floating point: within four units in the last place, or within a tolerance.
#define EXPECT_FLOAT_EQ(left, right) GTEST_TR_TEXT_(float_eq, #left, #right, left, right, false)
#define EXPECT_DOUBLE_EQ(left, right) GTEST_TR_TEXT_(double_eq, #left, #right, left, right, false)
#define ASSERT_FLOAT_EQ(left, right) GTEST_TR_TEXT_(float_eq, #left, #right, left, right, true)
#define ASSERT_DOUBLE_EQ(left, right) GTEST_TR_TEXT_(double_eq, #left, #right, left, right, true)
#define GTEST_TR_NEAR_(left_text, right_text, tolerance_text, left, right, tolerance, fatal) \
  GTEST_TR_CHECK_(::testing::internal::near(left_text, right_text, tolerance_text, left, right, tolerance), fatal)
#define EXPECT_NEAR(left, right, tolerance) GTEST_TR_NEAR_(#left, #right, #tolerance, left, right, tolerance, false)
#define ASSERT_NEAR(left, right, tolerance) GTEST_TR_NEAR_(#left, #right, #tolerance, left, right, tolerance, true)

// Exceptions.
#define GTEST_TR_THROW_(statement, exception, fatal) \
  GTEST_TR_CHECK_(::testing::internal::throws_a<exception>(#statement, #exception, [&]() { statement; }), fatal)
#define EXPECT_THROW(statement, exception) GTEST_TR_THROW_(statement, exception, false)
#define ASSERT_THROW(statement, exception) GTEST_TR_THROW_(statement, exception, true)
#define EXPECT_ANY_THROW(statement) \
  GTEST_TR_CHECK_(::testing::internal::throws_any(#statement, [&]() { statement; }), false)
#define ASSERT_ANY_THROW(statement) \
  GTEST_TR_CHECK_(::testing::internal::throws_any(#statement, [&]() { statement; }), true)
#define EXPECT_NO_THROW(statement) \
  GTEST_TR_CHECK_(::testing::internal::throws_nothing(#statement, [&]() { statement; }), false)
#define ASSERT_NO_THROW(statement) \
  GTEST_TR_CHECK_(::testing::internal::throws_nothing(#statement, [&]() { statement; }), true)

// Death checks: the statement runs in a child process, which must end as the predicate says and
// have written text that the (POSIX extended) regular expression finds.
#define GTEST_TR_EXIT_(statement, predicate, regex, fatal)                 \
  GTEST_TR_CHECK_(::testing::internal::death_check(                        \
                      #statement, [&]() { statement; }, predicate, regex), \
                  fatal)
#define EXPECT_EXIT(statement, predicate, regex) GTEST_TR_EXIT_(statement, predicate, regex, false)
#define ASSERT_EXIT(statement, predicate, regex) GTEST_TR_EXIT_(statement, predicate, regex, true)
#define EXPECT_DEATH(statement, regex) GTEST_TR_EXIT_(statement, ::testing::internal::Died{}, regex, false)
#define ASSERT_DEATH(statement, regex) GTEST_TR_EXIT_(statement, ::testing::internal::Died{}, regex, true)
#define EXPECT_DEATH_IF_SUPPORTED(statement, regex) EXPECT_DEATH(statement, regex)
#define ASSERT_DEATH_IF_SUPPORTED(statement, regex) ASSERT_DEATH(statement, regex)
#if defined(NDEBUG)
#define EXPECT_DEBUG_DEATH(statement, regex) \
  do {                                       \
    statement;                               \
  } while (false)
#define ASSERT_DEBUG_DEATH(statement, regex) EXPECT_DEBUG_DEATH(statement, regex)
#else
#define EXPECT_DEBUG_DEATH(statement, regex) EXPECT_DEATH(statement, regex)
#define ASSERT_DEBUG_DEATH(statement, regex) ASSERT_DEATH(statement, regex)
#endif
#define GTEST_HAS_DEATH_TEST 1

// Explicit outcomes.
#define GTEST_TR_MESSAGE_AT_(file, line, text, fatal) \
  ::testing::internal::AssertHelper(fatal, file, line, text) = ::testing::Message()
#define ADD_FAILURE() ::testing::internal::AssertHelper(false, GTEST_TR_HERE_, "Failed") = ::testing::Message()
#define ADD_FAILURE_AT(file, line) GTEST_TR_MESSAGE_AT_(file, line, "Failed", false)
#define GTEST_FAIL() return ::testing::internal::AssertHelper(true, GTEST_TR_HERE_, "Failed") = ::testing::Message()
#define GTEST_FAIL_AT(file, line) return GTEST_TR_MESSAGE_AT_(file, line, "Failed", true)
#define FAIL() GTEST_FAIL()
#define GTEST_SUCCEED() ::testing::internal::SuccessHelper() = ::testing::Message()
#define SUCCEED() GTEST_SUCCEED()
#define GTEST_SKIP() return ::testing::internal::SkipHelper(GTEST_TR_HERE_) = ::testing::Message()

// Predicates: the predicate called with the values, each value shown on failure.
#define EXPECT_PRED1(p, v1) GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1}, p, v1), false)
#define EXPECT_PRED2(p, v1, v2) GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1, #v2}, p, v1, v2), false)
#define EXPECT_PRED3(p, v1, v2, v3) \
  GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1, #v2, #v3}, p, v1, v2, v3), false)
#define EXPECT_PRED4(p, v1, v2, v3, v4) \
  GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1, #v2, #v3, #v4}, p, v1, v2, v3, v4), false)
#define EXPECT_PRED5(p, v1, v2, v3, v4, v5) \
  GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1, #v2, #v3, #v4, #v5}, p, v1, v2, v3, v4, v5), false)
#define ASSERT_PRED1(p, v1) GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1}, p, v1), true)
#define ASSERT_PRED2(p, v1, v2) GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1, #v2}, p, v1, v2), true)
#define ASSERT_PRED3(p, v1, v2, v3) \
  GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1, #v2, #v3}, p, v1, v2, v3), true)
#define ASSERT_PRED4(p, v1, v2, v3, v4) \
  GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1, #v2, #v3, #v4}, p, v1, v2, v3, v4), true)
#define ASSERT_PRED5(p, v1, v2, v3, v4, v5) \
  GTEST_TR_CHECK_(::testing::internal::predicate_holds(#p, {#v1, #v2, #v3, #v4, #v5}, p, v1, v2, v3, v4, v5), true)
// A predicate-formatter takes the values' texts, then the values, and gives an AssertionResult.
#define EXPECT_PRED_FORMAT1(f, v1) GTEST_TR_CHECK_(f(#v1, v1), false)
#define EXPECT_PRED_FORMAT2(f, v1, v2) GTEST_TR_CHECK_(f(#v1, #v2, v1, v2), false)
#define EXPECT_PRED_FORMAT3(f, v1, v2, v3) GTEST_TR_CHECK_(f(#v1, #v2, #v3, v1, v2, v3), false)
#define EXPECT_PRED_FORMAT4(f, v1, v2, v3, v4) GTEST_TR_CHECK_(f(#v1, #v2, #v3, #v4, v1, v2, v3, v4), false)
#define EXPECT_PRED_FORMAT5(f, v1, v2, v3, v4, v5) \
  GTEST_TR_CHECK_(f(#v1, #v2, #v3, #v4, #v5, v1, v2, v3, v4, v5), false)
#define ASSERT_PRED_FORMAT1(f, v1) GTEST_TR_CHECK_(f(#v1, v1), true)
#define ASSERT_PRED_FORMAT2(f, v1, v2) GTEST_TR_CHECK_(f(#v1, #v2, v1, v2), true)
#define ASSERT_PRED_FORMAT3(f, v1, v2, v3) GTEST_TR_CHECK_(f(#v1, #v2, #v3, v1, v2, v3), true)
#define ASSERT_PRED_FORMAT4(f, v1, v2, v3, v4) GTEST_TR_CHECK_(f(#v1, #v2, #v3, #v4, v1, v2, v3, v4), true)
#define ASSERT_PRED_FORMAT5(f, v1, v2, v3, v4, v5) GTEST_TR_CHECK_(f(#v1, #v2, #v3, #v4, #v5, v1, v2, v3, v4, v5), true)

// The statement's fatal failure is reported and the test goes on, to fail at its end.
#define EXPECT_NO_FATAL_FAILURE(statement) \
  GTEST_TR_CHECK_(::testing::internal::no_fatal_failure(#statement, [&]() { statement; }), false)

// A fatal failure inside the statement has already ended the test, as ASSERT_ asks.
#define ASSERT_NO_FATAL_FAILURE(statement) \
  do {                                     \
    statement;                             \
  } while (false)

#define SCOPED_TRACE(message)                                                       \
  const ::testrun::FailureContext GTEST_TR_CAT_(gtest_tr_trace_, __LINE__) {        \
    ::testrun::TextBuilder((::testing::Message() << (message)).GetString().c_str()) \
  }

// Not provided yet: each fails to compile, naming itself.
#define GTEST_TR_UNSUPPORTED_(what) \
  static_assert(::testing::internal::dependent_false<>, what " is not supported by testrun's <gtest/gtest.h>")
#define GTEST_TR_UNSUPPORTED_CHECK_(what) \
  GTEST_TR_UNSUPPORTED_(what);            \
  ::testing::Message()
// TEST_P(Suite, Name), one test per value of each INSTANTIATE_TEST_SUITE_P(Prefix, Suite, values),
// named Prefix/Suite.Name/INDEX (or the name the instantiation's name generator gives).
#define TEST_P(suite, name)                                                                                    \
  class GTEST_TR_CLASS_(suite, name) : public suite {                                                          \
   public:                                                                                                     \
    GTEST_TR_CLASS_(suite, name)() = default;                                                                  \
    static constexpr ::testing::internal::SuiteHooks gtest_tr_suite_hooks = ::testing::internal::suite_hooks(  \
        typeid(suite), &GTEST_TR_CLASS_(suite, name)::SetUpTestSuite,                                          \
        &GTEST_TR_CLASS_(suite, name)::SetUpTestCase, &GTEST_TR_CLASS_(suite, name)::TearDownTestSuite,        \
        &GTEST_TR_CLASS_(suite, name)::TearDownTestCase);                                                      \
                                                                                                               \
   private:                                                                                                    \
    void TestBody() override;                                                                                  \
  };                                                                                                           \
  [[maybe_unused]] static const bool GTEST_TR_CAT_(gtest_tr_registered_, GTEST_TR_CLASS_(suite, name)) =       \
      ::testing::internal::ParamSuite<suite>::instance().add_test(                                             \
          #suite, #name, GTEST_TR_HERE_, &::testing::internal::run_test<suite, GTEST_TR_CLASS_(suite, name)>); \
  void GTEST_TR_CLASS_(suite, name)::TestBody()

#define INSTANTIATE_TEST_SUITE_P(prefix, suite, ...)                                                 \
  [[maybe_unused]] static const bool GTEST_TR_CAT_(gtest_tr_instance_,                               \
                                                   GTEST_TR_CAT_(prefix, GTEST_TR_CAT_(_, suite))) = \
      ::testing::internal::ParamSuite<suite>::instance().add_instance(#prefix, GTEST_TR_HERE_, __VA_ARGS__)
#define INSTANTIATE_TEST_CASE_P(prefix, suite, ...) INSTANTIATE_TEST_SUITE_P(prefix, suite, __VA_ARGS__)

// Typed tests: TYPED_TEST_SUITE(Fixture, Types[, NameGenerator]), then TYPED_TEST(Fixture, Name)
// with TypeParam and TestFixture; each type's tests are named Fixture/INDEX.Name.
#define TYPED_TEST_SUITE(fixture, ...) \
  using GTEST_TR_CAT_(gtest_tr_types_, fixture) = ::testing::internal::TypedSuite<__VA_ARGS__>
#define TYPED_TEST_CASE(fixture, ...) TYPED_TEST_SUITE(fixture, __VA_ARGS__)

#define GTEST_TR_TYPED_CLASS_(class_name, fixture)                                                              \
  template <class gtest_TypeParam_>                                                                             \
  class class_name : public fixture<gtest_TypeParam_> {                                                         \
   public:                                                                                                      \
    using TestFixture = fixture<gtest_TypeParam_>;                                                              \
    using TypeParam = gtest_TypeParam_;                                                                         \
    static constexpr ::testing::internal::SuiteHooks gtest_tr_suite_hooks = ::testing::internal::suite_hooks(   \
        typeid(TestFixture), &class_name::SetUpTestSuite, &class_name::SetUpTestCase,                           \
        &class_name::TearDownTestSuite, &class_name::TearDownTestCase);                                         \
                                                                                                                \
   private:                                                                                                     \
    void TestBody() override;                                                                                   \
  }

#define TYPED_TEST(fixture, name)                                                                          \
  GTEST_TR_TYPED_CLASS_(GTEST_TR_CLASS_(fixture, name), fixture);                                          \
  [[maybe_unused]] static const bool GTEST_TR_CAT_(gtest_tr_registered_, GTEST_TR_CLASS_(fixture, name)) = \
      ::testing::internal::register_typed<GTEST_TR_CAT_(gtest_tr_types_, fixture)>(                        \
          ::testing::internal::Templates<GTEST_TR_CLASS_(fixture, name)>{},                                \
          GTEST_TR_CAT_(gtest_tr_types_, fixture)::types{}, #fixture, #name, GTEST_TR_HERE_);              \
  template <class gtest_TypeParam_>                                                                        \
  void GTEST_TR_CLASS_(fixture, name)<gtest_TypeParam_>::TestBody()

// Type-parameterized tests: the tests are written once, registered, and instantiated for a list
// of types (in the same namespace), each named Prefix/Fixture/INDEX.Name.
#define TYPED_TEST_SUITE_P(fixture)                \
  namespace GTEST_TR_CAT_(gtest_tr_p_, fixture) {} \
  static_assert(true, "")
#define TYPED_TEST_CASE_P(fixture) TYPED_TEST_SUITE_P(fixture)

#define TYPED_TEST_P(fixture, name)               \
  namespace GTEST_TR_CAT_(gtest_tr_p_, fixture) { \
    GTEST_TR_TYPED_CLASS_(name, fixture);         \
  }                                               \
  template <class gtest_TypeParam_>               \
  void GTEST_TR_CAT_(gtest_tr_p_, fixture)::name<gtest_TypeParam_>::TestBody()

#define REGISTER_TYPED_TEST_SUITE_P(fixture, ...)                            \
  namespace GTEST_TR_CAT_(gtest_tr_p_, fixture) {                            \
    using gtest_tr_registered = ::testing::internal::Templates<__VA_ARGS__>; \
    [[maybe_unused]] constexpr char gtest_tr_names[] = #__VA_ARGS__;         \
  }                                                                          \
  static_assert(true, "")
#define REGISTER_TYPED_TEST_CASE_P(fixture, ...) REGISTER_TYPED_TEST_SUITE_P(fixture, __VA_ARGS__)

#define INSTANTIATE_TYPED_TEST_SUITE_P(prefix, fixture, ...)                                           \
  [[maybe_unused]] static const bool GTEST_TR_CAT_(gtest_tr_instance_,                                 \
                                                   GTEST_TR_CAT_(prefix, GTEST_TR_CAT_(_, fixture))) = \
      ::testing::internal::register_typed<::testing::internal::TypedSuite<__VA_ARGS__>>(               \
          GTEST_TR_CAT_(gtest_tr_p_, fixture)::gtest_tr_registered{},                                  \
          ::testing::internal::TypedSuite<__VA_ARGS__>::types{}, #prefix "/" #fixture,                 \
          GTEST_TR_CAT_(gtest_tr_p_, fixture)::gtest_tr_names, GTEST_TR_HERE_)
#define INSTANTIATE_TYPED_TEST_CASE_P(prefix, fixture, ...) INSTANTIATE_TYPED_TEST_SUITE_P(prefix, fixture, __VA_ARGS__)

// With <gmock/gmock.h>, which brings the matchers, these check.
#define EXPECT_THAT(...) GTEST_TR_UNSUPPORTED_CHECK_("EXPECT_THAT without <gmock/gmock.h>")
#define ASSERT_THAT(...) GTEST_TR_UNSUPPORTED_CHECK_("ASSERT_THAT without <gmock/gmock.h>")
