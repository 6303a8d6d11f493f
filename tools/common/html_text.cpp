/*
 * Escapes text for HTML and encodes relative URL paths.
 */
#include "tools/common/html_text.hpp"

#include "worker/common/text.hpp"

namespace lorvane::ops {

std::string escape_html(std::string_view text) {
  std::string out;
  // The result is at least as long as the input; each escaped character only grows it.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// "/" is passed as the character to keep, so path separators stay as they are.
std::string url_path(std::string_view path) { return percent_encode(path, "/"); }

}  // namespace lorvane::ops
