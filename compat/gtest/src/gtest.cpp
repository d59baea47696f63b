// The non-template half of <gtest/gtest.h>: registration, failure texts, death verdicts and the
// suites' set-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <regex.h>
#include <strings.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>

#include <testrun/register.hpp>

#include "flags.hpp"

namespace testing {

// Starts without a stream and writes the other message's text into a new one, so the two share no
// buffer. Copying an empty message creates no stream at all.
Message::Message(const Message& other) { *this << other; }

// Dropping the old stream and then appending gives replacement. The self check matters because the
// reset would otherwise destroy the very text about to be copied.
Message& Message::operator=(const Message& other) {
  if (this != &other) {
    stream_.reset();
    *this << other;
  }
  return *this;
}

Message::Message(const char* text) { append(text); }

Message::~Message() = default;

Message& Message::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  manipulator(stream());
  return *this;
}

// Testing the pointer first keeps an empty message from forcing a stream into existence here;
// GetString reads a missing stream as an empty string.
Message& Message::operator<<(const Message& other) {
  if (other.stream_ != nullptr) stream() << other.stream_->str();
  return *this;
}

std::string Message::GetString() const { return stream_ != nullptr ? stream_->str() : std::string(); }

// The stream is made on first use, so a message that nothing is written to costs one null pointer.
// Writers go through here rather than touching stream_ directly.
std::ostream& Message::stream() {
  if (stream_ == nullptr) stream_ = std::make_unique<std::ostringstream>();
  return *stream_;
}

Message& Message::append(const char* text) {
  stream() << text;
  return *this;
}

// The text is held by unique_ptr, so a copy has to clone the string. A null message_ stays null,
// which keeps "no message" cheap for results that pass.
AssertionResult::AssertionResult(const AssertionResult& other)
    : gtest_tr_passed_(other.gtest_tr_passed_),
      message_(other.message_ != nullptr ? std::make_unique<std::string>(*other.message_) : nullptr) {}

AssertionResult& AssertionResult::operator=(const AssertionResult& other) {
  if (this != &other) {
    gtest_tr_passed_ = other.gtest_tr_passed_;
    message_ = other.message_ != nullptr ? std::make_unique<std::string>(*other.message_) : nullptr;
  }
  return *this;
}

AssertionResult::~AssertionResult() = default;

// Flips the verdict on a copy and leaves the text alone, so a predicate's explanation survives
// negation and can still be shown by boolean_failure.
AssertionResult AssertionResult::operator!() const {
  AssertionResult negated(*this);
  negated.gtest_tr_passed_ = !gtest_tr_passed_;
  return negated;
}

// A manipulator needs a stream to act on, so a temporary Message supplies one and the characters
// it produced are appended as ordinary text.
AssertionResult& AssertionResult::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  Message piece;
  piece << manipulator;
  return append(piece);
}

AssertionResult& AssertionResult::append(const Message& piece) {
  if (message_ == nullptr) message_ = std::make_unique<std::string>();
  *message_ += piece.GetString();
  return *this;
}

// WEXITSTATUS has a meaning only after WIFEXITED holds, hence the order of the two tests. A child
// ended by a signal fails the first one, whatever code was expected.
bool ExitedWithCode::operator()(int exit_status) const {
  return WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == exit_code_;
}

bool KilledBySignal::operator()(int exit_status) const {
  return WIFSIGNALED(exit_status) && WTERMSIG(exit_status) == signum_;
}

namespace internal {
namespace {

// What the running test on this thread has reported, for HasFatalFailure and its kin.
struct ReportedFailures {
  bool fatal = false;
  bool nonfatal = false;
};
thread_local ReportedFailures reported;

// The arguments InitGoogleTest saw, for RUN_ALL_TESTS to hand to the runner.
struct ProgramArguments {
  // argv stays null until InitGoogleTest is called with arguments, and run_all_tests uses that
  // null to tell the two cases apart. The array is borrowed, so it must outlive the run.
  int argc = 0;
  char** argv = nullptr;
  GoogleTestFlags flags;

  static ProgramArguments& instance() {
    static ProgramArguments arguments;
    return arguments;
  }
};

// The environments AddGlobalTestEnvironment was given, owned.
std::vector<std::unique_ptr<Environment>>& environments() {
  static std::vector<std::unique_ptr<Environment>> added;
  return added;
}

// The older spellings count where the fixture defines only those.
void (*set_up_of(const SuiteHooks& hooks))() {
  // A suite hook that still points at Test's own default was not redefined by the fixture, so the
  // older hook is taken. With neither redefined the result is Test::SetUpTestCase, which run_made
  // recognizes as nothing to do.
  return hooks.set_up_suite != &Test::SetUpTestSuite ? hooks.set_up_suite : hooks.set_up_case;
}
void (*tear_down_of(const SuiteHooks& hooks))() {
  return hooks.tear_down_suite != &Test::TearDownTestSuite ? hooks.tear_down_suite : hooks.tear_down_case;
}

// The suites whose set-up ran in this process, in that order, with their tear-downs.
class EnteredSuites {
 public:
  static EnteredSuites& instance() {
    static EnteredSuites suites;
    return suites;
  }

  void enter(const SuiteHooks& hooks) {
    // The lock is held through the set-up itself, so a second thread with a test of the same suite
    // waits until the shared state is ready instead of running on half of it. For the same reason
    // a suite's set-up must not call enter again, since the mutex is not recursive.
    const std::lock_guard<std::mutex> held(mutex_);
    for (const SuiteHooks& entered : entered_) {
      // Compares what the pointers refer to, not the pointers, so two hook records for one suite
      // count as the same suite.
      if (*entered.suite == *hooks.suite) return;
    }
    // Entered before it runs: a set-up that fails is not run again by the suite's next test.
    entered_.push_back(hooks);
    set_up_of(hooks)();
  }

  // The tear-downs, last entered first; false when one of them failed.
  bool leave_all() {
    std::vector<SuiteHooks> entered;
    {
      const std::lock_guard<std::mutex> held(mutex_);
      // Taking the list out under the lock lets the tear-downs run without holding it, and leaves
      // the object empty, so a later run sets its suites up afresh.
      entered.swap(entered_);
    }
    bool passed = true;
    for (auto at = entered.rbegin(); at != entered.rend(); ++at) {
      // The catch sits inside the loop so that one failed tear-down does not keep the remaining
      // suites from theirs.
      try {
        tear_down_of(*at)();
      } catch (const ::testrun::Failure&) {
        passed = false;  // its notice is written
      }
    }
    return passed;
  }

 private:
  std::mutex mutex_;
  std::vector<SuiteHooks> entered_;
};

// The bodies declared under each name. GoogleTest lets two files declare the same Suite.Name and
// runs both; the runner's names are unique, so one test runs every body of its name.
class DeclaredBodies {
 public:
  static DeclaredBodies& instance() {
    static DeclaredBodies bodies;
    return bodies;
  }

  // True for a name not declared before.
  bool add(const std::string& name, TestMaker body) {
    const std::lock_guard<std::mutex> held(mutex_);
    std::vector<TestMaker>& bodies = bodies_[name];
    bodies.push_back(body);
    return bodies.size() == 1;
  }

  // Returns a copy, so the bodies can run without the lock and without depending on the map
  // staying unchanged meanwhile.
  std::vector<TestMaker> of(const std::string& name) {
    const std::lock_guard<std::mutex> held(mutex_);
    return bodies_[name];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<TestMaker>> bodies_;
};

// Each body runs whatever the ones before it did; the first that failed or skipped speaks for
// the test.
::testrun::TestEntryResult run_bodies(const std::string& name) {
  // Holds the first exception while the later bodies still run, and is rethrown after the loop.
  // Exceptions from later bodies are dropped here, so the runner gets a single outcome for the
  // name.
  std::exception_ptr first;
  for (const TestMaker& body : DeclaredBodies::instance().of(name)) {
    try {
      ::testrun::TestEntryResult result = run_made(body);
      if (!result.is_success()) return result;
    } catch (...) {
      if (first == nullptr) first = std::current_exception();
    }
  }
  if (first != nullptr) std::rethrow_exception(first);
  return ::testrun::TestEntryResult::success();
}

// substr clamps the length to the text, so a text shorter than the prefix compares unequal rather
// than reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A suite's or a test's name that GoogleTest disables: DISABLED_ at its start or after a slash
// (Prefix/DISABLED_Suite, Name/DISABLED_value).
bool disabled(std::string_view name) {
  return starts_with(name, "DISABLED_") || name.find("/DISABLED_") != std::string_view::npos;
}

// "  EXPRESSION" and, where the value reads otherwise, "    Which is: VALUE".
void append_operand(std::string& out, const char* text, const std::string& value) {
  out += "\n  ";
  out += text;
  if (value != text) {
    out += "\n    Which is: ";
    out += value;
  }
}

std::string quoted(const char* text) {
  if (text == nullptr) return "NULL";
  ::testrun::TextBuilder out;
  ::testrun::render_to(out, text);
  return out.to<std::string>();
}

std::string quoted(const wchar_t* text) {
  if (text == nullptr) return "NULL";
  ::testrun::TextBuilder out;
  ::testrun::render_to(out, text);
  return out.to<std::string>();
}

// strcmp may not be given a null pointer, so nulls are settled first: null equals null and nothing
// else, not even an empty string. The wide and the case-ignoring versions keep the same rule.
bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool same_text(const wchar_t* a, const wchar_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::wcscmp(a, b) == 0;
}

bool same_text_ignoring_case(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return ::strcasecmp(a, b) == 0;
}

const char* operator_text(Relation relation) {
  switch (relation) {
    case Relation::eq:
      return "==";
    case Relation::ne:
      return "!=";
    case Relation::lt:
      return "<";
    case Relation::le:
      return "<=";
    case Relation::gt:
      return ">";
    case Relation::ge:
      return ">=";
  }
  // Reached only by a value that is none of the enumerators, as each case above returns.
  return "";
}

// Floating-point values within four units in the last place of each other; NaN equals nothing.
template <class Float, class Bits>
bool almost_equal(Float a, Float b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  const auto biased = [](Float value) {
    Bits bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr Bits sign = Bits{1} << (sizeof(Bits) * 8 - 1);
    // Sign and magnitude to an order in which neighbours differ by one.
    return (bits & sign) != 0 ? ~bits + 1 : bits | sign;
  };
  const Bits x = biased(a);
  const Bits y = biased(b);
  // The subtraction is unsigned, so the larger operand has to come first; the other way round it
  // would wrap to a huge distance.
  return (x >= y ? x - y : y - x) <= 4;
}

template <class Float>
std::string shown(Float value) {
  ::testrun::TextBuilder out;
  ::testrun::render_to(out, value);
  return out.to<std::string>();
}

}  // namespace

AssertionResult equality_failure(const char* left_text, const char* right_text, const std::string& left,
                                 const std::string& right, bool ignoring_case) {
  std::string text = "Expected equality of these values:";
  append_operand(text, left_text, left);
  append_operand(text, right_text, right);
  if (ignoring_case) text += "\nIgnoring case";
  return AssertionFailure() << text;
}

AssertionResult relation_failure(Relation relation, const char* left_text, const char* right_text,
                                 const std::string& left, const std::string& right) {
  return AssertionFailure() << "Expected: (" << left_text << ") " << operator_text(relation) << " (" << right_text
                            << "), actual: " << left << " vs " << right;
}

// `expected` is the verdict that was wanted, so the actual one is its opposite. With text "f()",
// expected true and message "why", the result reads "Value of: f()", then "  Actual: false (why)",
// then "Expected: true".
AssertionResult boolean_failure(const char* text, const AssertionResult& result, bool expected) {
  AssertionResult failure = AssertionFailure();
  failure << "Value of: " << text << "\n  Actual: " << (expected ? "false" : "true");
  if (*result.message() != '\0') failure << " (" << result.message() << ")";
  failure << "\nExpected: " << (expected ? "true" : "false");
  return failure;
}

// The operands are rendered only after the comparison fails, so a passing check builds no strings.
// The other comparisons below work the same way.
AssertionResult text_eq(const char* left_text, const char* right_text, const char* left, const char* right) {
  if (same_text(left, right)) return AssertionSuccess();
  return equality_failure(left_text, right_text, quoted(left), quoted(right));
}

AssertionResult text_ne(const char* left_text, const char* right_text, const char* left, const char* right) {
  if (!same_text(left, right)) return AssertionSuccess();
  return AssertionFailure() << "Expected: (" << left_text << ") != (" << right_text << "), actual: " << quoted(left)
                            << " vs " << quoted(right);
}

AssertionResult text_case_eq(const char* left_text, const char* right_text, const char* left, const char* right) {
  if (same_text_ignoring_case(left, right)) return AssertionSuccess();
  return equality_failure(left_text, right_text, quoted(left), quoted(right), true);
}

AssertionResult text_case_ne(const char* left_text, const char* right_text, const char* left, const char* right) {
  if (!same_text_ignoring_case(left, right)) return AssertionSuccess();
  return AssertionFailure() << "Expected: (" << left_text << ") != (" << right_text
                            << ") (ignoring case), actual: " << quoted(left) << " vs " << quoted(right);
}

AssertionResult text_eq(const char* left_text, const char* right_text, const wchar_t* left, const wchar_t* right) {
  if (same_text(left, right)) return AssertionSuccess();
  return equality_failure(left_text, right_text, quoted(left), quoted(right));
}

AssertionResult text_ne(const char* left_text, const char* right_text, const wchar_t* left, const wchar_t* right) {
  if (!same_text(left, right)) return AssertionSuccess();
  return AssertionFailure() << "Expected: (" << left_text << ") != (" << right_text << "), actual: " << quoted(left)
                            << " vs " << quoted(right);
}

AssertionResult float_eq(const char* left_text, const char* right_text, float left, float right) {
  if (almost_equal<float, std::uint32_t>(left, right)) return AssertionSuccess();
  return equality_failure(left_text, right_text, shown(left), shown(right));
}

AssertionResult double_eq(const char* left_text, const char* right_text, double left, double right) {
  if (almost_equal<double, std::uint64_t>(left, right)) return AssertionSuccess();
  return equality_failure(left_text, right_text, shown(left), shown(right));
}

AssertionResult near(const char* left_text, const char* right_text, const char* tolerance_text, double left,
                     double right, double tolerance) {
  // Equal infinities give inf - inf, which is NaN, so they are not near each other under any
  // tolerance.
  const double difference = std::fabs(left - right);
  // A NaN anywhere compares false, and fails.
  if (difference <= tolerance) return AssertionSuccess();
  return AssertionFailure() << "The difference between " << left_text << " and " << right_text << " is "
                            << shown(difference) << ", which exceeds " << tolerance_text << ", where\n"
                            << left_text << " evaluates to " << shown(left) << ",\n"
                            << right_text << " evaluates to " << shown(right) << ", and\n"
                            << tolerance_text << " evaluates to " << shown(tolerance) << ".";
}

// An expression that does not compile counts as not found, with no error passed on; judge_death
// compiles its own so that it can report the reason.
bool regex_finds(const std::string& pattern, const std::string& text, bool whole) {
  regex_t compiled;
  // The parentheses make the anchors cover the whole alternation: "a|b" becomes "^(a|b)$", whereas
  // "^a|b$" would accept any text that merely starts with a or ends with b.
  const std::string anchored = whole ? "^(" + pattern + ")$" : pattern;
  if (::regcomp(&compiled, anchored.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool found = ::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&compiled);
  return found;
}

AssertionResult match_failure(const char* value_text, const std::string& expected, const std::string& actual) {
  return AssertionFailure() << "Value of: " << value_text << "\nExpected: " << expected << "\n  Actual: " << actual;
}

// Anything but a normal exit with status 0 counts: exit(1) and an abort signal both give true.
bool died(int exit_status) { return !(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0); }

// Judges in stages, each with its own failure text: whether the child ended by dying, whether its
// wait status satisfies the predicate, then whether its output matches the regex. The heading is
// written up front because every failure shares it; success is a fresh result without it.
AssertionResult judge_death(const char* statement_text, const ::testrun::detail::ChildEnd& end,
                            bool (*predicate)(const void* predicate, int exit_status), const void* predicate_object,
                            const std::string& regex) {
  using Kind = ::testrun::detail::ChildEnd::Kind;
  const std::string printed(end.printed.data(), end.printed.size());
  AssertionResult failure = AssertionFailure();
  failure << "Death test: " << statement_text << "\n    Result: ";
  // The first three kinds are settled by how the child ended and return before wait_status is
  // looked at. The other three carry on to the predicate.
  switch (end.kind) {
    case Kind::not_run:
      return failure << "no child process: " << std::string(end.detail.data(), end.detail.size());
    case Kind::returned:
      return failure << "failed to die.\n Error msg:\n" << printed;
    case Kind::threw:
      return failure << "threw an exception: " << std::string(end.detail.data(), end.detail.size()) << "\n Error msg:\n"
                     << printed;
    case Kind::killed:
    case Kind::exited:
    case Kind::unknown:
      break;
  }
  // The predicate arrives as a plain function plus an untyped object, which lets this function
  // serve different predicate types without being a template.
  if (!predicate(predicate_object, end.wait_status)) {
    failure << "died but not with expected exit code:\n            ";
    if (WIFEXITED(end.wait_status)) {
      failure << "Exited with exit status " << WEXITSTATUS(end.wait_status);
    } else if (WIFSIGNALED(end.wait_status)) {
      failure << "Terminated by signal " << WTERMSIG(end.wait_status);
    } else {
      failure << "Ended with wait status " << end.wait_status;
    }
    return failure << "\nActual msg:\n" << printed;
  }
  regex_t compiled;
  const int error = ::regcomp(&compiled, regex.c_str(), REG_EXTENDED | REG_NOSUB);
  // A bad expression fails the check even though the child died as wanted. regfree is not called
  // on this path, as there is no compiled expression to release.
  if (error != 0) {
    char why[256];
    ::regerror(error, &compiled, why, sizeof why);
    return failure << "the regular expression \"" << regex << "\" is invalid: " << why;
  }
  const bool found = ::regexec(&compiled, printed.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&compiled);
  // The regex is searched for anywhere in the printed text, not matched against all of it, so an
  // empty remainder around the match does not matter.
  if (found) return AssertionSuccess();
  return failure << "died but not with expected error.\n  Expected: contains regular expression \"" << regex
                 << "\"\nActual msg:\n"
                 << printed;
}

// Assignment binds more loosely than <<, so everything the user streams after the check is
// gathered into `message` before this runs.
void AssertHelper::operator=(const Message& message) const {
  std::string text = failure_;
  const std::string streamed = message.GetString();
  if (!streamed.empty()) {
    // The newline goes in only between two non-empty parts: "a" and "b" give "a", newline, "b",
    // while a failure without streamed text gets no trailing blank line.
    if (!text.empty()) text += '\n';
    text += streamed;
  }
  (fatal_ ? reported.fatal : reported.nonfatal) = true;
  const ::testrun::detail::CheckSite site{at_, fatal_};
  ::testrun::detail::report_check_failure(site, ::testrun::TextBuilder(text.data(), text.size()));
}

// Hands over to AssertHelper so that recording the flag, joining the texts and reporting happen in
// one place.
void FailedCheck::operator=(const Message& message) const {
  AssertHelper(fatal, at, result->message()) = message;
}

void FailedCheckHere::operator=(const Message& message) const {
  // What __builtin_source_location() points at, as GCC's library lays it out.
  struct Place {
    const char* file;
    const char* function;
    unsigned line;
    unsigned column;
  } place;
  // The bytes are copied into a local struct because `here` is not of that type. The field order
  // and types must match the layout behind the pointer, or file and line come out wrong; the
  // function name is read but not passed on.
  std::memcpy(&place, here, sizeof place);
  AssertHelper(fatal, ::testrun::SourceLocation{place.file, place.line, place.column}, result->message()) = message;
}

void SkipHelper::operator=(const Message& message) const {
  const std::string reason = message.GetString();
  ::testrun::skip(::testrun::TextBuilder(reason.data(), reason.size()), at_);
}

void enter_suite(const SuiteHooks& hooks) { EnteredSuites::instance().enter(hooks); }

// Tear-down runs even when set-up or the body threw. If set-up throws, the body is skipped. The
// earliest exception is kept and rethrown at the end, so a tear-down that fails as a consequence
// does not hide the cause.
void run_phases(Test& test) {
  std::exception_ptr escaped;
  try {
    TestAccess::set_up(test);
    TestAccess::body(test);
  } catch (const ::testrun::Failure&) {
    // Set before tear-down, so HasFatalFailure called from there already answers true.
    reported.fatal = true;  // also one raised by the runner's own checks
    escaped = std::current_exception();
  } catch (...) {
    escaped = std::current_exception();
  }
  try {
    TestAccess::tear_down(test);
  } catch (...) {
    if (escaped == nullptr) escaped = std::current_exception();
  }
  if (escaped != nullptr) std::rethrow_exception(escaped);
}

namespace {

::testrun::TestCase named_case(const std::string& suite, const std::string& name, ::testrun::SourceLocation at) {
  ::testrun::TestCase c;
  c.desc.name = suite + "." + name;
  c.desc.ignore = disabled(suite) || disabled(name);
  c.desc.source_path = at.file;
  c.desc.start_line = c.desc.end_line = at.line;
  c.desc.start_col = at.column;
  // The end column is the start plus the length of the test's name without the suite: column 1 and
  // name "Adds" give 5.
  c.desc.end_col = at.column + name.size();
  return c;
}

// What a listing says of a typed or value-parameterized test, by its name; the value is shown only
// when a listing asks.
struct ListedParameters {
  const std::type_info* type = nullptr;
  std::string (*value)(const void* state) = nullptr;
  // Shared ownership keeps the parameter alive for as long as a listing might still ask for its
  // text.
  std::shared_ptr<const void> state;
};

std::map<std::string, ListedParameters>& listed_parameters() {
  static std::map<std::string, ListedParameters> parameters;
  return parameters;
}

// The type's name as GoogleTest lists it: demangled, with the standard library's inline
// namespace taken out of a leading std::__NAME:: (std::__cxx11::basic_string is
// std::basic_string; one further in stays).
std::string type_param_name(const std::type_info& type) {
  int status = 0;
  char* const demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // The demangled text is copied into the string before the buffer is freed. When demangling fails
  // the raw name is used, and free accepts the null pointer.
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  constexpr std::string_view versioned = "std::__";
  if (starts_with(name, versioned)) {
    const std::size_t end = name.find("::", versioned.size());
    // For "std::__cxx11::basic_string" the search starts at 7 and finds the second "::" at 12, so
    // 9 characters from position 3 go and "std::basic_string" remains.
    if (end != std::string::npos) name.erase(3, end - 3);
  }
  return name;
}

ListedTest listed(const std::string& name) {
  ListedTest test{name, {}, {}, false};
  const auto found = listed_parameters().find(name);
  // A plain test has no entry and is listed by name alone. Using find rather than [] keeps the
  // lookup from adding one.
  if (found == listed_parameters().end()) return test;
  const ListedParameters& parameters = found->second;
  if (parameters.type != nullptr) test.type_param = type_param_name(*parameters.type);
  if (parameters.value != nullptr) {
    test.value_param = parameters.value(parameters.state.get());
    test.value_parameterized = true;
  }
  return test;
}

// The value-parameterized suites waiting for the run to start.
std::vector<void (*)()>& waiting_suites() {
  static std::vector<void (*)()> suites;
  return suites;
}

}  // namespace

::testrun::TestEntryResult run_made(const TestMaker& maker) {
  // Cleared per body, not per test name, so when several bodies share a name a later one does not
  // see the failures of an earlier one.
  reported = {};
  const SuiteHooks& hooks = *maker.hooks;
  // Skips the lock and the bookkeeping for suites that kept both defaults. One redefined hook is
  // enough to enter, because a suite with only a tear-down must still be remembered for leave_all.
  if (set_up_of(hooks) != &Test::SetUpTestCase || tear_down_of(hooks) != &Test::TearDownTestCase) enter_suite(hooks);
  // The fixture is built after the suite's set-up, so its constructor may use what that prepared.
  // If the set-up throws, no fixture is made.
  const std::unique_ptr<Test> test(maker.make());
  run_phases(*test);
  return ::testrun::TestEntryResult::success();
}

bool declare(const TestDeclaration& declaration) {
  ::testrun::TestCase c = named_case(declaration.suite, declaration.name, declaration.at);
  if (!DeclaredBodies::instance().add(c.desc.name, declaration.maker)) return true;
  // The closure holds the name rather than the body, and run_bodies looks the bodies up when the
  // test runs, so those declared after this registration are included.
  c.testfn = ::testrun::TestFunction::dynamic_test([name = c.desc.name] { return run_bodies(name); });
  ::testrun::register_test(std::move(c));
  return true;
}

void register_test(const std::string& suite, const std::string& name, ::testrun::SourceLocation at,
                   std::shared_ptr<const void> state, ::testrun::TestEntryResult (*run)(const void* state),
                   const std::type_info* type_param, std::string (*value_param)(const void* state)) {
  ::testrun::TestCase c = named_case(suite, name, at);
  if (type_param != nullptr || value_param != nullptr) {
    // Copies `state` for the listing; this has to come before the closure below moves it away.
    listed_parameters()[c.desc.name] = {type_param, value_param, state};
  }
  c.testfn = ::testrun::TestFunction::dynamic_test([state = std::move(state), run] { return run(state.get()); });
  ::testrun::register_test(std::move(c));
}

// Splits at each comma and drops blanks wherever they stand: "A, B" gives "A" and "B". The end of
// the text also closes a name, so an empty text gives one empty name and "A," gives "A" and an
// empty one.
std::vector<std::string> split_names(const char* names) {
  std::vector<std::string> out;
  std::string name;
  for (const char* at = names;; ++at) {
    if (*at == ',' || *at == '\0') {
      out.push_back(name);
      name.clear();
      if (*at == '\0') break;
    } else if (*at != ' ' && *at != '\t' && *at != '\n') {
      name += *at;
    }
  }
  return out;
}

void on_run_start(void (*register_now)()) { waiting_suites().push_back(register_now); }

// Registers the waiting suites first, since the filter and the listing work on registered tests. A
// listing is answered here; otherwise the flags become runner arguments and the runner is called
// between the set-up and the tear-down of the environments.
int run_all_tests() {
  std::vector<void (*)()> waiting;
  // Swapping empties the queue, so a second call does not register the same suites again, and a
  // function that queues more does not disturb the loop over this vector.
  waiting.swap(waiting_suites());
  for (void (*register_now)() : waiting) register_now();
  ProgramArguments& given = ProgramArguments::instance();
  // Without InitGoogleTest, the environment's settings all the same.
  if (given.argv == nullptr) InitGoogleTest();
  // This form of InitGoogleTest stores the flags but no argv, so the runner is given an argument
  // list of just the program's name.
  char* fallback[] = {program_invocation_name, nullptr};
  int argc = given.argv != nullptr ? given.argc : 1;
  char** argv = given.argv != nullptr ? given.argv : fallback;
  std::vector<std::string> names;
  for (const ::testrun::TestCase* test : ::testrun::registered_tests()) {
    if (given.flags.filter.empty() || filter_selects(given.flags.filter, test->desc.name)) {
      names.push_back(test->desc.name);
    }
  }
  if (given.flags.list_tests) {
    std::vector<ListedTest> tests;
    for (const std::string& name : names) tests.push_back(listed(name));
    const std::string listed = listing(tests);
    std::fwrite(listed.data(), 1, listed.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 101;
  }
  std::vector<std::string> arguments;
  std::string error;
  if (!runner_arguments(given.flags, argc, argv, names, arguments, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 101;
  }
  std::vector<char*> pointers;
  // The pointers refer to the strings' own buffers, so `arguments` must not change from here until
  // the runner returns. The closing null follows the argv convention and is not counted in the
  // size passed on.
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  // Environments are for runs of tests, not for a listing or the help. A failed set-up runs no
  // test; the environments set up are torn down all the same.
  bool runs_tests = true;
  // Starts after the program's name and stops at "--", so the same words beyond it do not count as
  // options.
  for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
    runs_tests = runs_tests && arguments[i] != "--list" && arguments[i] != "--help" && arguments[i] != "-h";
  }
  std::size_t set_up = 0;
  bool passed = true;
  try {
    // The counter moves on only after a SetUp returns. If the second of three throws, set_up stays
    // at 1 and just the first environment is torn down.
    for (; runs_tests && set_up < environments().size(); ++set_up) environments()[set_up]->SetUp();
  } catch (const ::testrun::Failure&) {
    passed = false;  // its notice is written
  }
  int status = 101;
  if (passed) status = ::testrun::process_main(static_cast<int>(arguments.size()), pointers.data());
  // Suites are torn down before the environments, the reverse of how they were set up, so their
  // tear-downs can still use what an environment provides.
  if (!EnteredSuites::instance().leave_all()) status = 101;
  while (set_up > 0) {
    try {
      // The decrement comes before the call, so an environment whose TearDown throws is not tried
      // again and the loop goes on to the one before it.
      environments()[--set_up]->TearDown();
    } catch (const ::testrun::Failure&) {
      status = 101;
    }
  }
  return status;
}

}  // namespace internal

bool Test::HasFatalFailure() { return internal::reported.fatal; }

bool Test::HasNonfatalFailure() { return internal::reported.nonfatal; }

void Test::RecordProperty(const std::string& key, const std::string& value) {
  ::testrun::record_property(key.c_str(), value.c_str());
}

// Takes ownership: the object is deleted with the list, so the caller must not delete it. The
// returned pointer is for access, and null is passed back without being stored.
Environment* AddGlobalTestEnvironment(Environment* environment) {
  if (environment != nullptr) internal::environments().emplace_back(environment);
  return environment;
}

void InitGoogleTest(int* argc, char** argv) {
  // The flags are taken out first because that changes *argc, and the count stored on the next
  // line has to be the reduced one.
  internal::GoogleTestFlags flags = internal::take_flags(argc, argv);
  internal::ProgramArguments::instance() = {*argc, argv, std::move(flags)};
}

void InitGoogleTest() {
  internal::ProgramArguments& given = internal::ProgramArguments::instance();
  int argc = 1;
  // A local array just to satisfy take_flags. It is gone on return, so argv is deliberately left
  // as it was in ProgramArguments.
  char* argv[] = {program_invocation_name, nullptr};
  given.flags = internal::take_flags(&argc, argv);
}

}  // namespace testing
