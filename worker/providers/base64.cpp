#include "worker/providers/base64.hpp"

namespace lorvane {

namespace {

constexpr char k_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

std::size_t base64_length(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64_length(bytes.size()));
  char* dst = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
    *dst++ = k_alphabet[group >> 18 & 0x3F];
    *dst++ = k_alphabet[group >> 12 & 0x3F];
    *dst++ = k_alphabet[group >> 6 & 0x3F];
    *dst++ = k_alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) {
    return;
  }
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
