#pragma once

// Lines a failure carries from the scope it happens in, and where a helper's checks report:
// TESTRUN_SCOPE(pieces...) and TESTRUN_REPORT_AT(caller).

#include "failure.hpp"
#include "render.hpp"
#include "source_location.hpp"
#include "text.hpp"

namespace testrun {

namespace detail {
// Text pieces appended as they are, other values rendered.
template <class... Pieces>
TextBuilder scope_builder(const Pieces&... pieces) {
  TextBuilder out;
  const auto append = [&out](const auto& piece) {
    using Piece = remove_cvref_t<decltype(piece)>;
    if constexpr (TextLike<Piece>) {
      const auto text = text_view(piece);
      out.append(text.data, text.size);
    } else {
      render_to(out, piece);
    }
  };
  (append(pieces), ...);
  return out;
}
}  // namespace detail

// The pieces joined, text as it is and other values rendered: scope("row ", 3) is "row 3".
template <class... Pieces, class String = std::string>
String scope_text(const Pieces&... pieces) {
  return detail::scope_builder(pieces...).template to<String>();
}

// While it lives, the checks made on this thread report their failures at `caller` instead of
// where they stand, which a line "  checked at: FILE:LINE:COLUMN" names; a helper that checks
// for its caller takes its caller's location as a defaulted argument and makes one:
//
//   void expect_point(Point p, int x, testrun::SourceLocation caller = testrun::SourceLocation::current()) {
//     TESTRUN_REPORT_AT(caller);
//     TESTRUN_EXPECT_EQ(p.x, x);
//   }
//
// Nested, the outermost one wins: a helper called by a helper reports at the test's line.
class ReportAt {
 public:
  explicit ReportAt(SourceLocation caller) noexcept;
  ~ReportAt();
  ReportAt(const ReportAt&) = delete;
  ReportAt& operator=(const ReportAt&) = delete;

  // Where the calling thread's checks report now; null outside every ReportAt.
  static const SourceLocation* current() noexcept;

 private:
  SourceLocation reported_;
  const ReportAt* outer_;
};

}  // namespace testrun

// TESTRUN_REPORT_AT(caller): the checks below, to the end of the block, report at `caller` (see
// testrun::ReportAt).
#define TESTRUN_REPORT_AT(caller) \
  const ::testrun::ReportAt TESTRUN_DETAIL_CAT_LINE_(testrun_report_at_, __LINE__) { caller }
#define TESTRUN_DETAIL_CAT_LINE_(name, line) TESTRUN_DETAIL_CAT_LINE__(name, line)
#define TESTRUN_DETAIL_CAT_LINE__(name, line) name##line

// TESTRUN_SCOPE("row ", i): until the end of the enclosing block, every failure on this thread
// ends with the line "  scope: row 3".
#define TESTRUN_SCOPE(...)                                                                      \
  const ::testrun::FailureContext TESTRUN_DETAIL_SCOPE_NAME(__LINE__) { ::testrun::detail::scope_builder(__VA_ARGS__) }
#define TESTRUN_DETAIL_SCOPE_NAME(line) TESTRUN_DETAIL_SCOPE_NAME_(line)
#define TESTRUN_DETAIL_SCOPE_NAME_(line) testrun_scope_##line
