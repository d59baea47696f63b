/*
 * Checks how values are turned into text for failure messages, and how the assertion macros
 * compare, report and record. The rendering tables pair each rendered value with its exact text.
 * The assertion tests run a macro inside failure_of(), which turns a thrown Failure into its
 * message, or call compares() directly for the bare relation. The last tests open a FailedChecks
 * record, in which non-fatal checks gather until summary() reads them, from the test's own thread
 * and from threads that join the record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "runner/registry/assert.hpp"

namespace plain {
// Has no stream operator, so it renders as its type name and number, `plain::Unscoped(1)` for
// `second`. Named below has one, and its output is used instead.
enum Unscoped { first, second };
enum Named { alpha };
std::ostream& operator<<(std::ostream& out, Named) { return out << "alpha!"; }
struct Tagged {
  int id;
  // A friend defined in the class is found only through its argument's type, so render() reaches
  // it without a declaration elsewhere. It applies to elements too: a vector of two gives `[tag#1,
  // tag#2]`.
  friend std::string testrun_render(const Tagged& t) { return "tag#" + testrun::render(t.id); }
};
}  // namespace plain

namespace {

using testrun::render;

// A char renders as a quoted character but an unsigned char as a number. A float is written with
// the digits it needs as a float, so 0.1f gives `0.1`, and negative zero keeps its sign. A variant
// shows only the value it holds, with no wrapper, unlike an optional.
TEST(Render, ValuesOfEveryShape) {
  // Typed as a text pointer, so it tests the null case of text rendering, apart from the plain
  // `nullptr` row.
  const char* const null_text = nullptr;
  const struct {
    std::string rendered, expected;
  } cases[] = {
      {render(std::string("a\"b\\c\nd\x01\x7f")), R"("a\"b\\c\nd\u{01}\u{7f}")"},
      {render(std::string_view("")), R"("")"},
      {render("literal"), R"("literal")"},
      {render(null_text), "nullptr"},
      {render('\n'), R"('\n')"},
      {render('"'), R"('"')"},
      {render(static_cast<unsigned char>(200)), "200"},
      {render(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {render(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {render(1e100), "1e+100"},
      {render(-0.0), "-0"},
      {render(0.1f), "0.1"},
      {render(1.0 / 3), "0.3333333333333333"},
      {render(true), "true"},
      {render(nullptr), "nullptr"},
      {render(plain::second), "plain::Unscoped(1)"},
      {render(plain::alpha), "alpha!"},
      {render(plain::Tagged{7}), "tag#7"},
      {render(std::vector<plain::Tagged>{{1}, {2}}), "[tag#1, tag#2]"},
      {render(std::vector<std::vector<int>>{{}, {1}}), "[[], [1]]"},
      {render(std::set<std::string>{"b", "a"}), R"(["a", "b"])"},
      {render(std::list<char>{'x'}), "['x']"},
      {render(std::map<int, std::optional<int>>{{1, std::nullopt}, {2, 3}}), "{1: nullopt, 2: optional(3)}"},
      {render(std::optional<std::string>("x")), R"(optional("x"))"},
      {render(std::variant<int, std::string>("held")), R"("held")"},
      {render(std::variant<int, std::string>(4)), "4"},
      {render(std::optional<std::variant<std::monostate, char>>('v')), "optional('v')"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

TEST(Render, WideAndUnicodeTextAsCharacters) {
  // The prefix of the literal form is kept, L, u, U or u8, while the characters come out as UTF-8.
  // 0x110000 is one past the last code point, so it is shown as an escape and not encoded.
  const wchar_t* const null_wide = nullptr;
  const struct {
    std::string rendered, expected;
  } cases[] = {
      {render(std::wstring(L"h\u00e9\"\n")), "L\"h\u00e9\\\"\\n\""},
      {render(L"hi"), R"(L"hi")"},
      {render(null_wide), "nullptr"},
      {render(std::u16string(u"\U0001F600!")), "u\"\U0001F600!\""},  // a surrogate pair is one character
      {render(std::u16string(1, u'\xD800')), R"(u"\u{d800}")"},    // a lone one stays a unit
      {render(std::u32string(U"\u20AC\t")), "U\"\u20AC\\t\""},
      {render(std::u32string(1, U'\x110000')), R"(U"\u{110000}")"},
      {render(std::u8string(u8"\u00e9")), "u8\"\u00e9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

// The last and first code point of each UTF-8 length, from every wide type: each character is
// written in as many bytes as its length, from a UTF-16 surrogate pair too.
TEST(Render, EachUtf8LengthEndsAndBeginsAtItsBoundary) {
  const struct {
    char32_t code_point;
    std::string utf8;
  } cases[] = {
      {0x7F, "\\u{7f}"},  // the last one-byte character, a control shown as an escape
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    const char32_t cp = c.code_point;
    std::u16string utf16;
    // Below 0x10000 a code point is a single UTF-16 unit; from there on it needs a surrogate pair.
    if (cp < 0x10000) {
      utf16.push_back(static_cast<char16_t>(cp));
    } else {
      // The 20 bits left after subtracting 0x10000 are split into two halves of ten. For 0x10FFFF
      // the rest is 0xFFFFF, which gives 0xDBFF and 0xDFFF; for 0x10000 it is 0, which gives
      // 0xD800 and 0xDC00.
      utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    // The code point is cast for the failure text because C++20 deletes the insertion of a
    // char32_t into a narrow stream.
    EXPECT_EQ(render(std::u32string(1, cp)), "U\"" + c.utf8 + "\"") << std::hex << static_cast<std::uint32_t>(cp);
    // The cast keeps code points above 0xFFFF only where wchar_t is 32 bits wide, as on Linux.
    EXPECT_EQ(render(std::wstring(1, static_cast<wchar_t>(cp))), "L\"" + c.utf8 + "\"") << std::hex << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(render(utf16), "u\"" + c.utf8 + "\"") << std::hex << static_cast<std::uint32_t>(cp);
  }
}

// Takes a plain function pointer, so only lambdas without captures fit, and a check must declare
// its own variables inside. Other exceptions pass through to the caller.
std::string failure_of(void (*check)()) {
  try {
    check();
  } catch (const testrun::Failure& f) {
    return f.message();
  }
  return "passed";
}

TEST(Assertions, IntegersCompareByValueWhateverTheirSignedness) {
  using testrun::detail::compares;
  using testrun::detail::Relation;
  // The built-in `<` would convert -1 to the largest unsigned value and answer false; the next
  // line would likewise come out equal.
  EXPECT_TRUE((compares<Relation::lt>(-1, 0u)));
  EXPECT_FALSE((compares<Relation::eq>(-1, std::numeric_limits<unsigned>::max())));
  EXPECT_TRUE((compares<Relation::ge>(std::size_t{3}, 3)));
  EXPECT_TRUE((compares<Relation::eq>(true, 1)));
  EXPECT_TRUE((compares<Relation::lt>('a', 200u)));
}

TEST(Assertions, RelationsAtTheirBoundaries) {
  // Equal operands for the inclusive relations, adjacent ones for the strict, mixed signedness.
  const struct {
    // Names the row in the final loop's output, which would otherwise point at the loop for every
    // case. The values 0.5, 1.0 and 1.5 are exact in binary, so the tolerance rows really sit on
    // the boundary.
    int line;
    std::string result, expected;
  } cases[] = {
      {__LINE__, failure_of([] { TESTRUN_ASSERT_LE(0, 0u); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_GE(0u, 0); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_LE(0.5, 0.5); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_GE(std::string("b"), "b"); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_LE(1, 0u); }), "assertion `1 <= 0u` failed\n  left: 1\n right: 0"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_GE(-1, 0u); }), "assertion `-1 >= 0u` failed\n  left: -1\n right: 0"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_LT(-1, 0u); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_GT(1u, 0); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_LT(0, 0u); }), "assertion `0 < 0u` failed\n  left: 0\n right: 0"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_GT(0u, 0); }), "assertion `0u > 0` failed\n  left: 0\n right: 0"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_GT(std::string("b"), "b"); }),
       "assertion `std::string(\"b\") > \"b\"` failed\n  left: \"b\"\n right: \"b\""},
      // Exactly at the tolerance holds, from either side; just past it fails.
      {__LINE__, failure_of([] { TESTRUN_ASSERT_NEAR(1.0, 1.5, 0.5); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_NEAR(1.5, 1.0, 0.5); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_NEAR(-2, 2, 4u); }), "passed"},
      {__LINE__, failure_of([] { TESTRUN_ASSERT_NEAR(1.0, 1.5, 0.25); }),
       "assertion `|1.0 - 1.5| <= 0.25` failed\n  left: 1\n right: 1.5\n  tolerance: 0.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << "the case on line " << c.line;
}

TEST(Assertions, TextsCompareByCharacters) {
  using testrun::detail::compares;
  using testrun::detail::Relation;
  // Its buffer has a different address from the literal's, so equality can only come from the
  // characters.
  const std::string owned = "abc";
  const char* const null_text = nullptr;
  EXPECT_TRUE((compares<Relation::eq>(owned.c_str(), "abc")));  // not by address
  EXPECT_TRUE((compares<Relation::lt>(std::string_view("abc"), "abd")));
  // Null is not the same as empty text, yet it equals another null.
  EXPECT_FALSE((compares<Relation::eq>(null_text, "")));
  EXPECT_TRUE((compares<Relation::eq>(null_text, null_text)));
  // An array of numbers is compared element by element with any other sequence, here a vector.
  const int numbers[] = {1, 2};
  EXPECT_TRUE((compares<Relation::eq>(numbers, std::vector<int>{1, 2})));
  // A literal's closing NUL is not one of its characters, whatever the character type.
  EXPECT_TRUE((compares<Relation::eq>(std::wstring(L"hi"), L"hi")));
  // The literal is an array of three wchar_t. Were its NUL counted, the lengths would differ and
  // `ne` would hold.
  EXPECT_FALSE((compares<Relation::ne>(std::wstring(L"hi"), L"hi")));
  EXPECT_TRUE((compares<Relation::eq>(std::u16string(u"hi"), u"hi")));
  EXPECT_TRUE((compares<Relation::eq>(U"hi", std::u32string_view(U"hi"))));
  EXPECT_TRUE((compares<Relation::eq>(std::u8string(u8"hi"), u8"hi")));
  // Decided by the first character and not by length: `a` comes before `b` although the text is
  // longer.
  EXPECT_TRUE((compares<Relation::lt>(std::wstring(L"ab"), L"b")));
}

TEST(Assertions, NullTextPointersAgainstNullptr) {
  // Compared as pointers, never read: the variable is unset, so getenv gives null.
  EXPECT_EQ(failure_of([] { TESTRUN_ASSERT_EQ(std::getenv("TESTRUN_UNIT_SURELY_UNSET"), nullptr); }), "passed");
  EXPECT_EQ(failure_of([] {
              // Declared inside because the lambda may not capture. The message quotes the
              // variable's name but shows both values as `nullptr`.
              const char* const null_text = nullptr;
              TESTRUN_ASSERT_NE(null_text, nullptr);
            }),
            "assertion `null_text != nullptr` failed\n  left: nullptr\n right: nullptr");
  EXPECT_EQ(failure_of([] { TESTRUN_ASSERT_EQ(std::wstring(L"hi"), L"ho"); }),
            "assertion `std::wstring(L\"hi\") == L\"ho\"` failed\n  left: L\"hi\"\n right: L\"ho\"");
}

TEST(Assertions, MessagesAndScopes) {
  EXPECT_EQ(failure_of([] {
              // The parts are joined into one line. Literal text goes in as it is, while the char
              // below is rendered with its quotes.
              TESTRUN_SCOPE("outer ", 1);
              {
                // This scope closes before the assertion, so its line must be absent from the
                // message; the two still open are listed outermost first.
                TESTRUN_SCOPE("inner");
              }
              TESTRUN_SCOPE("second ", 'c');
              TESTRUN_ASSERT_NE(2, 2, std::string("why"));
            }),
            "assertion `2 != 2` failed: why\n  left: 2\n right: 2\n  scope: outer 1\n  scope: second 'c'");
  // Outside a running test a non-fatal check cannot be kept for later: it raises.
  EXPECT_EQ(failure_of([] { TESTRUN_EXPECT_GT(1, 2); }), "assertion `1 > 2` failed\n  left: 1\n right: 2");
  EXPECT_EQ(failure_of([] { testrun::raise_failure("plain"); }), "plain");
}

TEST(Assertions, NonFatalChecksAreKeptForTheEndOfTheTest) {
  // While this object lives, failing non-fatal checks on this thread go into it instead of
  // throwing.
  testrun::FailedChecks checks;
  // With nothing recorded the summary is nullopt, not empty text. Taking it here does not stop the
  // checks below from being recorded.
  EXPECT_EQ(checks.summary(), std::nullopt);
  {
    // The scope has ended by the time the summary is read, yet its line is in it: the scope text
    // is stored with the failure when the check runs.
    TESTRUN_SCOPE("row 2");
    TESTRUN_EXPECT_EQ(1, 2);
  }
  // A message given to this macro replaces the default text, so the summary shows just `second`;
  // the nested check below has none and gives `assertion failed: false`.
  TESTRUN_EXPECT(false, "second");
  TESTRUN_EXPECT_NEAR(1.0, 1.05, 0.1);  // holds
  EXPECT_EQ(checks.summary(), "assertion `1 == 2` failed\n  left: 1\n right: 2\n  scope: row 2\nsecond");
  {
    testrun::FailedChecks nested;  // a test run inside a test keeps its own record
    TESTRUN_EXPECT(false);
    EXPECT_EQ(nested.summary(), "assertion failed: false");
  }
  // Unchanged, so the nested failure did not leak into the outer record.
  EXPECT_EQ(checks.summary(), "assertion `1 == 2` failed\n  left: 1\n right: 2\n  scope: row 2\nsecond");
}

TEST(Assertions, StartedThreadsKeepTheirNonFatalChecksInTheTestsRecordUntilItsSummary) {
  testrun::FailedChecks checks;
  TESTRUN_EXPECT(false, "before sharing");
  // Taken on the thread that owns the record; the check made just before is still in the summary
  // afterwards.
  const auto shared = testrun::FailedChecks::share_current();
  std::thread([&] {
    // Ties this thread to the shared record for as long as the object lives. Without it the check
    // below would find no record and throw on a thread that catches nothing.
    const testrun::FailedChecks::Joined joined(shared);
    TESTRUN_EXPECT(false, "on a started thread");
    // A thread that one starts in turn reaches the same record.
    std::thread([inner = testrun::FailedChecks::share_current()] {
      // The handle was made in the lambda's capture, which is evaluated on the starting thread,
      // where a record is already joined.
      const testrun::FailedChecks::Joined joined(inner);
      TESTRUN_EXPECT(false, "two threads down");
    }).join();
  }).join();
  // Each thread has been joined before the next check runs, so the order of the summary is fixed.
  TESTRUN_EXPECT(false, "after sharing");
  EXPECT_EQ(checks.summary(), "before sharing\non a started thread\ntwo threads down\nafter sharing");
  // Once the verdict is taken, a late check elsewhere has no record to go to: it acts fatally.
  bool late = true;
  // `late` starts as true, so the false expected below can only come from record(). The join
  // before it is read makes the plain bool enough.
  std::thread([&] {
    const testrun::FailedChecks::Joined joined(shared);
    late = testrun::FailedChecks::record("late");
  }).join();
  EXPECT_FALSE(late);
  // The refused check left no trace in the text already reported.
  EXPECT_EQ(checks.summary(), "before sharing\non a started thread\ntwo threads down\nafter sharing");
}

}  // namespace
