/*
 * Escapes text for HTML and percent-encodes URL paths, each one character or byte at a time into a
 * new string.
 */
#include "tools/ops/html_text.hpp"

namespace lorvane::ops {

std::string escape_html(std::string_view text) {
  std::string out;
  // This reserves only the input length; each escape adds more, so text with many special
  // characters still reallocates.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string url_path(std::string_view path) {
  static const char* const k_hex = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    // The cast to unsigned keeps bytes above 0x7F from being negative, so byte >> 4 and byte &
    // 0x0F both index 0..15 of k_hex. For example, byte 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace lorvane::ops
