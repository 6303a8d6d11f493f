/*
 * Splits a form-encoded text on "&" into name and value pairs, decodes each side with form_decode,
 * and keeps the pairs in order with repeats included. Every lookup scans the list from the start.
 */
#include "tools/console/form_body.hpp"

namespace lorvane::console {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  // -1 marks a character that is not a hex digit, which leaves the escape as it stands.
  return -1;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "+" becomes a space before any escape is read, so "%2B" still yields a literal "+".
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

FormBody::FormBody(std::string_view body) {
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) {
      end = body.size();
    }
    const std::string_view pair = body.substr(start, end - start);
    // Empty pieces, as in "a=1&&b=2", are skipped; a piece without "=" becomes a name with an
    // empty value.
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        m_fields.emplace_back(form_decode(pair), "");
      } else {
        m_fields.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
}

std::string FormBody::value(std::string_view name) const {
  for (const auto& [n, v] : m_fields) {
    if (n == name) {
      return v;
    }
  }
  return {};
}

std::vector<std::string> FormBody::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : m_fields) {
    if (n == name) {
      out.push_back(v);
    }
  }
  return out;
}

// Unlike `value`, this tells a field sent empty ("a=") from one never sent.
bool FormBody::has(std::string_view name) const {
  for (const auto& [n, v] : m_fields) {
    if (n == name) {
      return true;
    }
  }
  return false;
}

}  // namespace lorvane::console
