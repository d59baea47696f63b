// The heads of failed comparisons: the operands as the macro's arguments wrote them.
#include <string_view>
#include <vector>

#include "testrun/assert.hpp"

namespace testrun::detail {

namespace {

// A macro's arguments as written, divided where the preprocessor divided them: at the commas
// outside brackets and literals. With `angles`, the commas inside angle brackets are held too,
// as in a template's arguments. Nothing when the brackets do not match.
std::vector<std::string_view> arguments_of(std::string_view text, bool angles) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  std::size_t word = 0;  // where the current run of letters and digits began
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (quote != 0) {
      if (c == '\\' && i + 1 < text.size()) {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || (c == '\'' && !(i > word && text[word] >= '0' && text[word] <= '9'))) {
      quote = c;  // a quote inside a number, 1'000, separates its digits
    } else if (c == '(' || c == '[' || c == '{' || (angles && c == '<')) {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || (angles && c == '>' && !(i > 0 && text[i - 1] == '-'))) {
      if (--depth < 0) return {};
    } else if (c == ',' && depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    if (!alnum && !(c == '\'' && quote == 0)) word = i + 1;
  }
  if (depth != 0 || quote != 0) return {};
  pieces.push_back(text.substr(start));
  for (std::string_view& piece : pieces) {
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
  }
  return pieces;
}

// The operands as written, or `fallback` when the text does not divide into `count` of them.
std::vector<std::string_view> operands_of(const char* as_written, std::size_t count,
                                          std::vector<std::string_view> fallback) {
  for (const bool angles : {false, true}) {
    std::vector<std::string_view> pieces = arguments_of(as_written, angles);
    if (pieces.size() == count) return pieces;
  }
  return fallback;
}

void append_piece(TextBuilder& out, std::string_view piece) { out.append(piece.data(), piece.size()); }

}  // namespace

TextBuilder comparison_head(const char* as_written, std::size_t arguments, Relation relation) {
  std::vector<std::string_view> fallback{"left", "right"};
  fallback.resize(arguments);
  const std::vector<std::string_view> operands = operands_of(as_written, arguments, std::move(fallback));
  TextBuilder text("assertion `");
  append_piece(text, operands[0]);
  text.append(' ');
  text.append(relation_operator(relation));
  text.append(' ');
  append_piece(text, operands[1]);
  text.append("` failed");
  return text;
}

TextBuilder condition_head(const char* as_written, std::size_t arguments) {
  std::vector<std::string_view> fallback{as_written};
  fallback.resize(arguments);
  TextBuilder text("assertion `");
  append_piece(text, operands_of(as_written, arguments, std::move(fallback))[0]);
  text.append("` failed");
  return text;
}

TextBuilder near_head(const char* as_written, std::size_t arguments) {
  std::vector<std::string_view> fallback{"left", "right", "tolerance"};
  fallback.resize(arguments);
  const std::vector<std::string_view> operands = operands_of(as_written, arguments, std::move(fallback));
  TextBuilder text("assertion `|");
  append_piece(text, operands[0]);
  text.append(" - ");
  append_piece(text, operands[1]);
  text.append("| <= ");
  append_piece(text, operands[2]);
  text.append("` failed");
  return text;
}

}  // namespace testrun::detail
