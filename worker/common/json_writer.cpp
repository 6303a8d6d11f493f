#include "worker/common/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "worker/common/text.hpp"

namespace lorvane {

namespace {

void append_u_escape(std::string& out, unsigned unit) {
  char buf[8];
  // Masking to 16 bits keeps the text at exactly four hex digits, so the 8-byte buffer (backslash,
  // u, four digits, terminator) always suffices.
  std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFFu);
  out += buf;
}

bool is_valid_scalar(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Decodes one well-formed UTF-8 sequence at `pos`; returns false (and leaves
// `pos`) when the bytes there are not one.
bool decode_strict(std::string_view s, std::size_t& pos, char32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  // The lead byte sets the length: 0xC0 to 0xDF gives two, 0xE0 to 0xEF three, 0xF0 to 0xF4 four.
  // A continuation byte (0x80 to 0xBF) in the lead position gives 0 and is refused.
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || pos + len > s.size()) {
    return false;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t value = b0 & (0x3F >> (len - 1));
  for (int i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      return false;
    }
    value = (value << 6) | (b & 0x3F);
  }
  // Overlong forms are refused by the smallest value each length may carry: C0 80 decodes to 0,
  // which is below 0x80, so it fails and is written as two stray bytes.
  static constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < k_min[len] || !is_valid_scalar(value)) {
    return false;
  }
  pos += len;
  cp = value;
  return true;
}

void append_code_point_escaped(std::string& out, char32_t cp) {
  if (cp >= 0x10000) {
    char32_t v = cp - 0x10000;
    append_u_escape(out, 0xD800 + (v >> 10));
    append_u_escape(out, 0xDC00 + (v & 0x3FF));
  } else {
    append_u_escape(out, cp);
  }
}

// Anything outside 0x20 to 0x7E, plus the quote and the backslash, ends the fast copy in
// write_string.
bool needs_escape(unsigned char c) { return c < 0x20 || c >= 0x7F || c == '"' || c == '\\'; }

void write_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Plain printable text goes out in one piece (an image payload is
    // mostly that).
    std::size_t run = pos;
    while (run < s.size() && !needs_escape(static_cast<unsigned char>(s[run]))) {
      ++run;
    }
    out.append(s.data() + pos, run - pos);
    pos = run;
    if (pos == s.size()) {
      break;
    }
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      char32_t cp = 0;
      if (decode_strict(s, pos, cp)) {
        append_code_point_escaped(out, cp);
      } else {
        append_u_escape(out, c);  // a stray byte, written as itself
        ++pos;
      }
      continue;
    }
    // Advancing before the switch means every case below consumes exactly one byte.
    ++pos;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_u_escape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Declared ahead because arrays and objects recurse back into it, so the nesting depth of a value
// becomes call-stack depth here.
void write_value(std::string& out, const JsonValue& v);

void write_array(std::string& out, const JsonValue::Array& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    write_value(out, items[i]);
  }
  out += ']';
}

void write_object(std::string& out, const JsonValue::Object& members) {
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    write_string(out, members[i].first);
    out += ": ";
    write_value(out, members[i].second);
  }
  out += '}';
}

void write_value(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::null:
      out += "null";
      break;
    case JsonValue::Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      break;
    case JsonValue::Kind::integer:
      // A big integer goes out as its kept digits, so a value read beyond 64 bits writes back byte
      // for byte.
      out += v.is_big_integer() ? v.big_integer_text() : std::to_string(v.as_int());
      break;
    case JsonValue::Kind::floating:
      out += format_json_double(v.as_double());
      break;
    case JsonValue::Kind::string:
      write_string(out, v.as_string());
      break;
    case JsonValue::Kind::array:
      write_array(out, v.as_array());
      break;
    case JsonValue::Kind::object:
      write_object(out, v.as_object());
      break;
  }
}

}  // namespace

std::string format_json_double(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinity" : "-Infinity";
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same double; the
  // 64-byte buffer is longer than any such text.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e_pos = sci.find('e');
  // The exponent follows the 'e' with its sign, so "2.5e-01" gives -1.
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // With these thresholds 0.0001 (exponent -4) stays positional, while 0.00001 becomes "1e-05" and
  // 1e16 becomes "1e+16".
  if (exponent < -4 || exponent >= 16) {
    return std::string(sci);  // already "1e-05", "1.5e+16"
  }
  bool negative = sci.front() == '-';
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
    if (c != '.') {
      digits += c;
    }
  }
  std::string out = negative ? "-" : "";
  // Worked cases: 0.25 is "2.5e-01", point 0, giving "0." plus "25". 5.0 is "5e+00", point 1 with
  // one digit, giving "5.0". 1500.0 gives digits 15 and point 4, so "1500.0". 123.45 gives digits
  // 12345 and point 3, so "123.45". -0.0 gives "-0.0".
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string to_json_text(const JsonValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace lorvane
