/*
 * Fills and reads the console's request and response types: replacing headers while ignoring ASCII
 * case, percent-decoding the path, reading query parameters through FormBody, and measuring the
 * page number and the longest form field.
 */
#include "tools/console/http_request.hpp"

#include "tools/console/form_body.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // Only reached after is_hex has passed, so setting bit 0x20 lowers "A" to "F" onto "a" to "f".
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

void HttpResponse::set_content(std::string text, std::string type) {
  // The body sits behind a shared pointer, so the server can hand it on without copying it.
  body = std::make_shared<const std::string>(std::move(text));
  content_type = std::move(type);
}

void HttpResponse::set_header(const std::string& name, std::string value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (ascii_lower(it->first) == ascii_lower(name)) {
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  headers.emplace_back(name, std::move(value));
}

bool HttpResponse::has_header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_lower(n) == ascii_lower(name)) {
      return true;
    }
  }
  return false;
}

std::string target_path(std::string_view target) {
  // The query is cut off before decoding, so an encoded "%3F" stays part of the path; "+" is not
  // turned into a space here.
  const std::string_view raw = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && is_hex(raw[i + 1]) && is_hex(raw[i + 2])) {
      out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

std::optional<std::string> query_value(const HttpRequest& request, const char* name) {
  if (request.query.empty()) {
    return std::nullopt;
  }
  // The query is parsed afresh on every call.
  const FormBody query(request.query);
  if (!query.has(name)) {
    return std::nullopt;
  }
  std::string value = trim(query.value(name));
  if (value.empty()) {
    return std::nullopt;
  }
  return value;
}

std::int64_t page_number(const HttpRequest& request) {
  const auto text = query_value(request, "page");
  // At most six digits keeps the number below a million, so the sum below cannot overflow; "12"
  // gives 12, while "-1" and "1234567" both give 0.
  if (!text || text->size() > 6) {
    return 0;
  }
  std::int64_t page = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') {
      return 0;
    }
    page = page * 10 + (c - '0');
  }
  return page;
}

std::size_t longest_field(std::string_view form_text) {
  std::size_t longest = 0;
  std::size_t current = 0;
  for (std::size_t i = 0; i < form_text.size(); ++i) {
    const char c = form_text[i];
    // Each separator starts a new name or value, and an escape counts as one character, so
    // "q=a%20b" has a longest field of 3.
    if (c == '&' || c == '=') {
      current = 0;
      continue;
    }
    if (c == '%' && i + 2 < form_text.size() && is_hex(form_text[i + 1]) &&
        is_hex(form_text[i + 2])) {
      i += 2;
    }
    ++current;
    if (current > longest) {
      longest = current;
    }
  }
  return longest;
}

}  // namespace lorvane::console
