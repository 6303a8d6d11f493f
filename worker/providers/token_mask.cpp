#include "worker/providers/token_mask.hpp"

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "worker/common/text.hpp"

namespace lorvane {

namespace {

constexpr std::string_view k_mask = "[token]";
// Characters for the mask when "[token]" would not do; the first that no
// form of the token holds is taken.
constexpr std::string_view k_fallback_characters = "*#~!^|@=?$";

enum class HexCase { lower, upper };
enum class NonAscii { raw, escaped };

const char* hex_digits(HexCase hex) { return hex == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef"; }

void append_u_escape(std::string& out, unsigned value, HexCase hex) {
  const char* digits = hex_digits(hex);
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += digits[(value >> shift) & 0xF];
  }
}

// How one JSON writer may have escaped a text.
struct JsonStyle {
  bool slash = false;  // "/" as "\/"
  bool html = false;   // "<", ">", "&", "'" as \u escapes
  NonAscii non_ascii = NonAscii::raw;
  HexCase hex = HexCase::lower;
};

std::string json_escaped(std::string_view text, const JsonStyle& style) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      const std::size_t start = pos;
      const char32_t cp = decode_utf8(text, pos);
      if (style.non_ascii == NonAscii::raw) {
        out.append(text.substr(start, pos - start));
      } else if (cp > 0x10FFFF) {
        // A byte that starts no character: escaped on its own.
        append_u_escape(out, byte, style.hex);
      } else if (cp > 0xFFFF) {
        const unsigned v = static_cast<unsigned>(cp) - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10), style.hex);
        append_u_escape(out, 0xDC00 + (v & 0x3FF), style.hex);
      } else {
        append_u_escape(out, static_cast<unsigned>(cp), style.hex);
      }
      continue;
    }
    ++pos;
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte == '/' && style.slash) {
      out += "\\/";
    } else if (byte < 0x20 || (byte == 0x7F && style.non_ascii == NonAscii::escaped)) {
      append_u_escape(out, byte, style.hex);
    } else if (style.html && (byte == '<' || byte == '>' || byte == '&' || byte == '\'')) {
      append_u_escape(out, byte, style.hex);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// How one URL encoder may have encoded a text.
struct PercentStyle {
  std::string_view kept;  // kept beside letters, digits and "-._~"
  bool plus_for_space = false;
  HexCase hex = HexCase::upper;
};

bool is_unreserved(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string percent_encoded(std::string_view text, const PercentStyle& style) {
  const char* digits = hex_digits(style.hex);
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte) || style.kept.find(c) != std::string_view::npos) {
      out += c;
    } else if (byte == ' ' && style.plus_for_space) {
      out += '+';
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

void add_form(std::vector<std::string>& forms, std::string form) {
  if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) {
    forms.push_back(std::move(form));
  }
}

std::vector<std::string> forms_of(const std::string& token) {
  std::vector<std::string> forms;
  add_form(forms, token);
  if (token.empty()) {
    return forms;
  }
  for (const std::string_view kept : {std::string_view(), std::string_view("/"), std::string_view("!'()*")}) {
    for (const bool plus : {false, true}) {
      for (const HexCase hex : {HexCase::upper, HexCase::lower}) {
        add_form(forms, percent_encoded(token, {kept, plus, hex}));
      }
    }
  }
  const std::size_t plain_forms = forms.size();
  for (std::size_t i = 0; i < plain_forms; ++i) {
    for (const bool slash : {false, true}) {
      for (const bool html : {false, true}) {
        for (const NonAscii non_ascii : {NonAscii::raw, NonAscii::escaped}) {
          for (const HexCase hex : {HexCase::lower, HexCase::upper}) {
            add_form(forms, json_escaped(forms[i], {slash, html, non_ascii, hex}));
          }
        }
      }
    }
  }
  return forms;
}

std::string fallback_mask(const std::vector<std::string>& forms) {
  for (const char c : k_fallback_characters) {
    const bool free = std::none_of(forms.begin(), forms.end(),
                                   [c](const std::string& form) { return form.find(c) != std::string::npos; });
    if (free) {
      return std::string(3, c);
    }
  }
  return "";
}

using Span = std::pair<std::size_t, std::size_t>;  // [first, last)

// Every occurrence of every form, each form searched left to right without
// overlapping itself, then merged where occurrences overlap. No text between
// the merged spans holds a whole form.
std::vector<Span> occurrences(std::string_view text, const std::vector<std::string>& forms) {
  std::vector<Span> found;
  for (const std::string& form : forms) {
    std::size_t from = 0;
    while (from + form.size() <= text.size()) {
      const void* hit = ::memmem(text.data() + from, text.size() - from, form.data(), form.size());
      if (hit == nullptr) {
        break;
      }
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      found.emplace_back(at, at + form.size());
      from = at + form.size();
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<Span> merged;
  for (const Span& span : found) {
    if (!merged.empty() && span.first < merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

std::string replaced(std::string_view text, const std::vector<Span>& spans, std::string_view mask) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept_from = 0;
  for (const Span& span : spans) {
    out.append(text.substr(kept_from, span.first - kept_from));
    out.append(mask);
    kept_from = span.second;
  }
  out.append(text.substr(kept_from));
  return out;
}

}  // namespace

TokenMask::TokenMask(const std::string& token) : m_forms(forms_of(token)), m_fallback(fallback_mask(m_forms)) {}

std::string TokenMask::apply(std::string_view text) const {
  if (m_forms.empty()) {
    return std::string(text);
  }
  const std::vector<Span> spans = occurrences(text, m_forms);
  if (spans.empty()) {
    return std::string(text);
  }
  std::string out = replaced(text, spans, k_mask);
  if (occurrences(out, m_forms).empty()) {
    return out;
  }
  // "[token]" holds a form, or makes one with its neighbours. A mask of a
  // character that no form holds can take part in no occurrence, and the
  // text between the spans holds no whole form.
  if (!m_fallback.empty()) {
    return replaced(text, spans, m_fallback);
  }
  // A token holding every fallback character: the occurrences are dropped
  // until none is left; each round makes the text shorter.
  out = replaced(text, spans, "");
  for (std::vector<Span> left = occurrences(out, m_forms); !left.empty(); left = occurrences(out, m_forms)) {
    out = replaced(out, left, "");
  }
  return out;
}

}  // namespace lorvane
