/*
 * Checks, measures, repairs and writes UTF-8. The functions that read text step through it with
 * one shared decoder, which gives either the length of a well-formed sequence or the number of
 * bytes of a broken one to skip, at least one, so their loops cannot stall. Counting and replacing
 * therefore agree on where a character or broken piece ends.
 */
#include "runner/text/utf8.hpp"

#include <cstddef>

namespace testrun {
namespace {

// Length of the well-formed sequence at `at`, or 0 with `subpart` set to the length of the
// maximal subpart of an ill-formed one (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& subpart) noexcept {
  // Plain char may be signed, which would make bytes from 0x80 up compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // A lower second byte would be an overlong form of a code below 0x800.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    // A higher second byte would pass U+10FFFF, the last code point.
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;  // C0, C1, F5..FF and stray continuation bytes
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return 0;
    const unsigned char b = byte(at + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    // E2 82 41 stops at 41 with subpart 2, so E2 82 is one broken piece and 41 is read afresh.
    subpart = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t subpart = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i, subpart);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_char_length(std::string_view bytes, std::size_t at) noexcept {
  std::size_t subpart = 0;
  const std::size_t n = sequence_length(bytes, at, subpart);
  return n != 0 ? n : subpart;
}

std::size_t utf8_char_count(std::string_view bytes) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); i += utf8_char_length(bytes, i)) ++count;
  return count;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run_start = 0;
  std::size_t subpart = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i, subpart);
    if (n != 0) {
      i += n;
      continue;
    }
    // Valid bytes are copied in runs; the run is empty when two broken pieces adjoin.
    out.append(bytes.substr(run_start, i - run_start));
    out.append("\xEF\xBF\xBD");
    i += subpart;
    run_start = i;
  }
  out.append(bytes.substr(run_start));
  return out;
}

// `code` is encoded as it comes, so the caller must keep out surrogates and values above U+10FFFF.
// U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace testrun
