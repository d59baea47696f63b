// The help re-flow keeps every word in order and never makes a piece longer than 54
// characters unless the piece is a single word.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runner/options/help.hpp"
#include "runner/text/utf8.hpp"

namespace {

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!testrun::is_valid_utf8(text)) return 0;  // descriptions are text
  const std::vector<std::string> pieces = testrun::reflow_description(text);
  std::vector<std::string> flowed;
  for (const std::string& piece : pieces) {
    if (piece.empty() || piece.find('\n') != std::string::npos) std::abort();
    const auto words = words_of(piece);
    if (characters(piece) > 54 && words.size() != 1) std::abort();
    flowed.insert(flowed.end(), words.begin(), words.end());
  }
  if (flowed != words_of(text)) std::abort();
  return 0;
}
