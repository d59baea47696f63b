/*
 * Checks a value against a composable matcher and describes the mismatch when it fails. A matcher
 * is a small aggregate with a matches template and a describe method; the factory functions in
 * namespace testing build them, and wrappers hold their inner matchers by value. EXPECT_THAT and
 * ASSERT_THAT call match_that, which turns a plain value into an equality matcher through
 * as_matcher, calls matches, and asks for the description only on failure. Deriving from
 * MatcherBase is what marks a type as a matcher, so a new one must do so or it is compared as a
 * plain value.
 */
#pragma once

// EXPECT_THAT and ASSERT_THAT with the matchers a suite without mocks uses most. Mocks
// (MOCK_METHOD, EXPECT_CALL, ON_CALL) are not provided: using one fails to compile, naming it.

#include <cmath>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace testing {
namespace internal {

// What every matcher derives from, so that a value can be told from a matcher.
struct MatcherBase {};

// References and const are stripped first, because is_base_of looks at the bare class type.
template <class T>
inline constexpr bool is_matcher = std::is_base_of_v<MatcherBase, std::remove_cv_t<std::remove_reference_t<T>>>;

// With whole set the pattern has to match the entire text, otherwise a match somewhere inside is
// enough. MatchesRegex and ContainsRegex differ only in this flag.
bool regex_finds(const std::string& pattern, const std::string& text, bool whole);

// Declared ahead because as_matcher names it, while its definition needs RelationMatcher, which
// follows further down.
template <class Expected>
struct EqMatcher;

// A value given where a matcher goes means "equal to it".
template <class T>
auto as_matcher(const T& value) {
  // Has to be if constexpr: the two branches return different types, and only the chosen one takes
  // part in deducing the return type.
  if constexpr (is_matcher<T>) {
    return value;
  } else {
    using Value = std::decay_t<T>;
    // An array such as a string literal decays to a pointer, as an array member can't be
    // initialised from another array; the matcher then points at the original characters. The
    // nested braces fill EqMatcher, its RelationMatcher base and the empty MatcherBase in turn.
    return EqMatcher<Value>{{{}, Value(value)}};
  }
}

template <Relation R, class Expected>
struct RelationMatcher : MatcherBase {
  Expected expected;
  template <class T>
  bool matches(const T& value) const {
    // The tested value is the left operand, so Lt(5) accepts 3 and refuses 5.
    return holds<R>(value, expected);
  }
  std::string describe() const {
    // Indexed by the numeric value of the relation, so the words must stay in the order of the
    // Relation enumerators.
    constexpr const char* words[] = {"is equal to ", "isn't equal to ", "is < ", "is <= ", "is > ", "is >= "};
    return words[static_cast<int>(R)] + print(expected);
  }
};

template <class Expected>
struct EqMatcher : RelationMatcher<Relation::eq, Expected> {};

struct Anything : MatcherBase {
  template <class T>
  bool matches(const T&) const {
    return true;
  }
  std::string describe() const { return "is anything"; }
};

struct NullMatcher : MatcherBase {
  bool null;
  template <class T>
  bool matches(const T& value) const {
    // Comparing with the flag serves both directions: for NotNull the flag is false, and a pointer
    // that isn't null gives false == false, a match.
    return (value == nullptr) == null;
  }
  std::string describe() const { return null ? "is NULL" : "isn't NULL"; }
};

struct TextMatcher : MatcherBase {
  // The order of the kinds is also the index into the words in describe, so a new kind needs its
  // text at the same position.
  enum class Kind { substring, prefix, suffix, contains_regex, matches_regex } kind;
  std::string text;
  template <class T>
  bool matches(const T& value) const {
    const std::string actual{std::string_view(value)};
    switch (kind) {
      case Kind::substring:
        return actual.find(text) != std::string::npos;
      case Kind::prefix:
        // An actual text shorter than the prefix needs no check of its own: compare then looks at
        // fewer characters and reports a difference, as for "ab" against "abc".
        return actual.compare(0, text.size(), text) == 0;
      case Kind::suffix:
        // The size check must come first. Without it the subtraction would wrap around for a
        // shorter text, and compare would throw for a position past the end.
        return actual.size() >= text.size() && actual.compare(actual.size() - text.size(), text.size(), text) == 0;
      case Kind::contains_regex:
        return regex_finds(text, actual, false);
      case Kind::matches_regex:
        return regex_finds(text, actual, true);
    }
    return false;
  }
  std::string describe() const {
    constexpr const char* words[] = {"has substring ", "starts with ", "ends with ", "contains regular expression ",
                                     "matches regular expression "};
    return words[static_cast<int>(kind)] + print(text);
  }
};

struct EmptyMatcher : MatcherBase {
  template <class T>
  bool matches(const T& value) const {
    return value.empty();
  }
  std::string describe() const { return "is empty"; }
};

// The inner matcher is applied to the size, so SizeIs takes a number as well as a matcher:
// SizeIs(3) or SizeIs(Gt(3)).
template <class Inner>
struct SizeMatcher : MatcherBase {
  Inner inner;
  template <class T>
  bool matches(const T& value) const {
    return inner.matches(value.size());
  }
  std::string describe() const { return "has a size that " + inner.describe(); }
};

template <class Inner>
struct ContainsMatcher : MatcherBase {
  Inner inner;
  bool every;  // Each: every element matches
  template <class T>
  bool matches(const T& value) const {
    for (const auto& element : value) {
      // Stops at the first element that settles the answer. For Contains that is a match, giving
      // true; for Each it is a mismatch, giving false. An empty container falls through to the
      // last line, so Each accepts it and Contains doesn't.
      if (inner.matches(element) != every) return !every;
    }
    return every;
  }
  std::string describe() const {
    return (every ? "only contains elements that " : "contains at least one element that ") + inner.describe();
  }
};

template <class... Inner>
struct ElementsMatcher : MatcherBase {
  std::tuple<Inner...> inner;
  bool any_order;

  template <class T>
  bool matches(const T& value) const {
    // Pointers give access by index even to containers without it, such as std::list, and avoid
    // copying the elements. They are used only during this call, while value is alive.
    std::vector<const std::remove_cv_t<std::remove_reference_t<decltype(*std::begin(value))>>*> elements;
    for (const auto& element : value) elements.push_back(&element);
    // Must precede match, which reads one element per matcher by index without checking the range.
    // It also makes ElementsAre() with no arguments accept only an empty container.
    if (elements.size() != sizeof...(Inner)) return false;
    return match(elements, std::index_sequence_for<Inner...>{});
  }
  std::string describe() const {
    std::string out = any_order ? "has " + std::to_string(sizeof...(Inner)) + " elements matching in any order: ("
                                : "has " + std::to_string(sizeof...(Inner)) + " elements: (";
    const char* separator = "";
    std::apply([&](const auto&... m) { ((out += separator, out += m.describe(), separator = ", "), ...); }, inner);
    return out + ")";
  }

 private:
  template <class Elements, std::size_t... I>
  bool match(const Elements& elements, std::index_sequence<I...>) const {
    if (!any_order) return (std::get<I>(inner).matches(*elements[I]) && ...);
    // Each matcher takes an element of its own; tried in every assignment, which is few for the
    // lists tests write.
    std::vector<bool> taken(elements.size(), false);
    return assign<0>(elements, taken);
  }
  // Gives matcher number At the first free element that suits it, then recurses for the next
  // matcher, and takes the choice back if the rest can't be placed. UnorderedElementsAre(_, 1) on
  // {1, 2} shows why: _ first takes the 1, leaving 2 for the matcher that wants 1, so _ gives it
  // back and takes the 2.
  template <std::size_t At, class Elements>
  bool assign(const Elements& elements, std::vector<bool>& taken) const {
    // Ends the recursion at compile time, since std::get with an index past the last matcher would
    // not compile.
    if constexpr (At == sizeof...(Inner)) {
      return true;
    } else {
      for (std::size_t e = 0; e < elements.size(); ++e) {
        if (taken[e] || !std::get<At>(inner).matches(*elements[e])) continue;
        taken[e] = true;
        if (assign<At + 1>(elements, taken)) return true;
        taken[e] = false;
      }
      return false;
    }
  }
};

template <class First, class Second>
struct PairMatcher : MatcherBase {
  First first;
  Second second;
  template <class T>
  bool matches(const T& value) const {
    return first.matches(value.first) && second.matches(value.second);
  }
  std::string describe() const {
    return "has a first field that " + first.describe() + ", and has a second field that " + second.describe();
  }
};

template <class Member, class Inner>
struct MemberMatcher : MatcherBase {
  Member member;  // a pointer to a data member or to a const member function
  Inner inner;
  const char* what;
  template <class T>
  bool matches(const T& value) const {
    // The two member forms need different syntax, and each compiles only for its own kind of
    // pointer, so the choice is made at compile time.
    if constexpr (std::is_member_function_pointer_v<Member>) {
      return inner.matches((value.*member)());
    } else {
      return inner.matches(value.*member);
    }
  }
  std::string describe() const { return std::string("is an object whose ") + what + " " + inner.describe(); }
};

template <class... Inner>
struct AllAnyMatcher : MatcherBase {
  std::tuple<Inner...> inner;
  bool all;
  template <class T>
  bool matches(const T& value) const {
    // Both folds stop at the first decisive matcher. With no matchers at all, AllOf() accepts
    // every value and AnyOf() none.
    return std::apply([&](const auto&... m) { return all ? (m.matches(value) && ...) : (m.matches(value) || ...); },
                      inner);
  }
  std::string describe() const {
    std::string out;
    const char* separator = "";
    std::apply(
        [&](const auto&... m) {
          ((out += separator, out += "(" + m.describe() + ")", separator = all ? " and " : " or "), ...);
        },
        inner);
    return out;
  }
};

template <class Inner>
struct NotMatcher : MatcherBase {
  Inner inner;
  template <class T>
  bool matches(const T& value) const {
    return !inner.matches(value);
  }
  std::string describe() const { return "not (" + inner.describe() + ")"; }
};

struct NearMatcher : MatcherBase {
  double expected;
  double error;
  template <class T>
  bool matches(const T& value) const {
    // The bound is inclusive: DoubleNear(1.0, 0.5) accepts 1.5. A NaN never matches, because any
    // ordered comparison with it is false.
    return std::fabs(static_cast<double>(value) - expected) <= error;
  }
  std::string describe() const {
    return "is approximately " + print(expected) + " (absolute error <= " + print(error) + ")";
  }
};

AssertionResult match_failure(const char* value_text, const std::string& expected, const std::string& actual);

// The macro's arguments are bound once here, so each is evaluated a single time even though value
// is both tested and printed. Texts are built only when the match fails.
template <class T, class M>
AssertionResult match_that(const char* value_text, const T& value, const M& matcher) {
  const auto m = as_matcher(matcher);
  if (m.matches(value)) return AssertionSuccess();
  return match_failure(value_text, m.describe(), print(value));
}

}  // namespace internal

inline const internal::Anything _{};

template <class T>
internal::EqMatcher<T> Eq(T expected) {
  // One brace level more than in Ne and the others, because EqMatcher derives from RelationMatcher
  // instead of being one.
  return {{{}, std::move(expected)}};
}
template <class T>
internal::RelationMatcher<internal::Relation::ne, T> Ne(T expected) {
  return {{}, std::move(expected)};
}
template <class T>
internal::RelationMatcher<internal::Relation::lt, T> Lt(T expected) {
  return {{}, std::move(expected)};
}
template <class T>
internal::RelationMatcher<internal::Relation::le, T> Le(T expected) {
  return {{}, std::move(expected)};
}
template <class T>
internal::RelationMatcher<internal::Relation::gt, T> Gt(T expected) {
  return {{}, std::move(expected)};
}
template <class T>
internal::RelationMatcher<internal::Relation::ge, T> Ge(T expected) {
  return {{}, std::move(expected)};
}
inline internal::NullMatcher IsNull() { return {{}, true}; }
inline internal::NullMatcher NotNull() { return {{}, false}; }
inline internal::TextMatcher HasSubstr(std::string text) {
  return {{}, internal::TextMatcher::Kind::substring, std::move(text)};
}
inline internal::TextMatcher StartsWith(std::string text) {
  return {{}, internal::TextMatcher::Kind::prefix, std::move(text)};
}
inline internal::TextMatcher EndsWith(std::string text) {
  return {{}, internal::TextMatcher::Kind::suffix, std::move(text)};
}
inline internal::TextMatcher ContainsRegex(std::string regex) {
  return {{}, internal::TextMatcher::Kind::contains_regex, std::move(regex)};
}
inline internal::TextMatcher MatchesRegex(std::string regex) {
  return {{}, internal::TextMatcher::Kind::matches_regex, std::move(regex)};
}
inline internal::EmptyMatcher IsEmpty() { return {}; }
template <class M>
auto SizeIs(const M& size) {
  // The decltype only names the type that as_matcher returns, without evaluating it, and the first
  // empty braces initialise the MatcherBase base. The other wrapping factories follow the same
  // pattern.
  return internal::SizeMatcher<decltype(internal::as_matcher(size))>{{}, internal::as_matcher(size)};
}
template <class M>
auto Contains(const M& element) {
  return internal::ContainsMatcher<decltype(internal::as_matcher(element))>{{}, internal::as_matcher(element), false};
}
template <class M>
auto Each(const M& element) {
  return internal::ContainsMatcher<decltype(internal::as_matcher(element))>{{}, internal::as_matcher(element), true};
}
template <class... M>
auto ElementsAre(const M&... elements) {
  return internal::ElementsMatcher<decltype(internal::as_matcher(elements))...>{
      {}, {internal::as_matcher(elements)...}, false};
}
template <class... M>
auto UnorderedElementsAre(const M&... elements) {
  return internal::ElementsMatcher<decltype(internal::as_matcher(elements))...>{
      {}, {internal::as_matcher(elements)...}, true};
}
template <class A, class B>
auto Pair(const A& first, const B& second) {
  return internal::PairMatcher<decltype(internal::as_matcher(first)), decltype(internal::as_matcher(second))>{
      {}, internal::as_matcher(first), internal::as_matcher(second)};
}
template <class Member, class M>
auto Field(Member member, const M& inner) {
  return internal::MemberMatcher<Member, decltype(internal::as_matcher(inner))>{
      {}, member, internal::as_matcher(inner), "given field"};
}
template <class Member, class M>
auto Property(Member member, const M& inner) {
  return internal::MemberMatcher<Member, decltype(internal::as_matcher(inner))>{
      {}, member, internal::as_matcher(inner), "given property"};
}
template <class... M>
auto AllOf(const M&... inner) {
  return internal::AllAnyMatcher<decltype(internal::as_matcher(inner))...>{{}, {internal::as_matcher(inner)...}, true};
}
template <class... M>
auto AnyOf(const M&... inner) {
  return internal::AllAnyMatcher<decltype(internal::as_matcher(inner))...>{{}, {internal::as_matcher(inner)...}, false};
}
template <class M>
auto Not(const M& inner) {
  return internal::NotMatcher<decltype(internal::as_matcher(inner))>{{}, internal::as_matcher(inner)};
}
inline internal::NearMatcher DoubleNear(double expected, double max_abs_error) { return {{}, expected, max_abs_error}; }

}  // namespace testing

#undef EXPECT_THAT
#undef ASSERT_THAT
// #value keeps the expression as written for the failure message. The last argument is the only
// difference between the EXPECT and ASSERT forms. An argument with a bare comma, such as a type
// with two template arguments, has to be put in parentheses, or the preprocessor splits it.
#define EXPECT_THAT(value, matcher) GTEST_TR_CHECK_(::testing::internal::match_that(#value, value, matcher), false)
#define ASSERT_THAT(value, matcher) GTEST_TR_CHECK_(::testing::internal::match_that(#value, value, matcher), true)

// Variadic, so uses with any number of commas reach the message. MOCK_METHOD stands among class
// members while the other two stand in statements, hence a separate helper macro for each place.
#define MOCK_METHOD(...) GTEST_TR_UNSUPPORTED_("MOCK_METHOD")
#define EXPECT_CALL(...) GTEST_TR_UNSUPPORTED_CHECK_("EXPECT_CALL")
#define ON_CALL(...) GTEST_TR_UNSUPPORTED_CHECK_("ON_CALL")
