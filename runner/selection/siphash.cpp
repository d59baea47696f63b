/*
 * Hashes a byte string to 64 bits for the shuffle, in one pass. siphash13() feeds whole 8-byte
 * words through compress(), then one closing word with the leftover bytes and the length, and runs
 * three more rounds before folding the state.
 */
#include <cstddef>
#include <cstdint>

#include "runner/selection/selection.hpp"

namespace testrun {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Built byte by byte, so neither alignment nor host byte order matters; a count of 0 gives 0.
std::uint64_t load_le(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return word;
}

// The key is zero, so the state starts as the bare initialisation constants.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575;
  std::uint64_t v1 = 0x646f72616e646f6d;
  std::uint64_t v2 = 0x6c7967656e657261;
  std::uint64_t v3 = 0x7465646279746573;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }

  void compress(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

std::uint64_t siphash13(std::string_view bytes) noexcept {
  SipState s;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le(bytes.data() + at, 8));
  const std::uint64_t length_byte = std::uint64_t{bytes.size() & 0xff} << 56;
  // At most 7 bytes are left, so the top byte is free for the length: 20 bytes give two whole
  // words, then 4 bytes with 20 on top.
  const std::uint64_t last = length_byte | load_le(bytes.data() + whole, bytes.size() - whole);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace testrun
