#include "worker/common/log.hpp"

#include <cstdio>
#include <iostream>

namespace lorvane {

namespace {

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out += hex;
}

bool is_c0_or_del(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// U+0080 to U+009F are encoded as C2 80 to C2 9F.
bool is_c1_at(std::string_view text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]) == 0xc2 && pos + 1 < text.size() &&
         static_cast<unsigned char>(text[pos + 1]) >= 0x80 && static_cast<unsigned char>(text[pos + 1]) <= 0x9f;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (is_c0_or_del(byte)) {
      append_escape(out, byte);
    } else if (is_c1_at(text, pos)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[pos + 1]));
      out += hex;
      ++pos;
    } else {
      out += text[pos];
    }
  }
  return out;
}

void log_line(std::string_view text) { std::cout << "[worker] " << escape_control_characters(text) << std::endl; }

void log_stderr_line(std::string_view text) {
  std::cerr << "[worker] " << escape_control_characters(text) << std::endl;
}

}  // namespace lorvane
