/*
 * Encodes bytes as standard Base64 into a caller's string. append_base64 sizes the output once
 * with base64_length, writes each full three-byte group through a table of character pairs, and
 * pads the last one or two bytes by hand. base64_encode wraps it for a fresh string.
 */
#include "worker/providers/base64.hpp"

#include <array>
#include <cstring>

namespace lorvane {

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two characters: three bytes become two lookups.
constexpr std::array<char, 2 * 4096> make_pairs() {
  std::array<char, 2 * 4096> pairs{};
  for (unsigned v = 0; v < 4096; ++v) {
    pairs[2 * v] = k_alphabet[v >> 6];
    pairs[2 * v + 1] = k_alphabet[v & 0x3F];
  }
  return pairs;
}
constexpr std::array<char, 2 * 4096> k_pairs = make_pairs();

unsigned byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

// Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8, and
// 0 bytes give 0.
std::size_t base64_length(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64_length(bytes.size()));
  char* dst = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group =
        byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
    // The upper 12 bits of the 24-bit group pick the first two characters and the lower 12 bits
    // pick the last two.
    std::memcpy(dst, &k_pairs[2 * (group >> 12)], 2);
    std::memcpy(dst + 2, &k_pairs[2 * (group & 0xFFF)], 2);
    dst += 4;
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) {
    return;
  }
  // A short tail is padded with zero bits. For "Ma" the group is 0x4D6100, which writes T, W, A
  // and one "="; a single byte gets two "=".
  const unsigned group = byte_at(bytes, i) << 16 | (rest == 2 ? byte_at(bytes, i + 1) << 8 : 0U);
  *dst++ = k_alphabet[group >> 18 & 0x3F];
  *dst++ = k_alphabet[group >> 12 & 0x3F];
  *dst++ = rest == 2 ? k_alphabet[group >> 6 & 0x3F] : '=';
  *dst = '=';
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace lorvane
