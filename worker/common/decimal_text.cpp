#include "worker/common/decimal_text.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "worker/common/text.hpp"

namespace lorvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) {
    ++pos;
  }
  return pos;
}

// Digits with an optional point, or a point and digits, then an optional
// exponent; nothing after.
bool is_decimal_body(std::string_view text) {
  std::size_t pos = skip_digits(text, 0);
  bool has_digits = pos > 0;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t fraction_end = skip_digits(text, pos + 1);
    has_digits = has_digits || fraction_end > pos + 1;
    pos = fraction_end;
  }
  if (!has_digits) {
    return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    const std::size_t exponent_end = skip_digits(text, pos);
    if (exponent_end == pos) {
      return false;
    }
    pos = exponent_end;
  }
  return pos == text.size();
}

bool is_special_word(std::string_view text) {
  return equals_ignoring_ascii_case(text, "nan") || equals_ignoring_ascii_case(text, "inf") ||
         equals_ignoring_ascii_case(text, "infinity");
}

}  // namespace

std::optional<double> parse_decimal_text(std::string_view text) {
  std::string_view body = text;
  double sign = 1.0;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    sign = body.front() == '-' ? -1.0 : 1.0;
    body.remove_prefix(1);
  }
  if (is_special_word(body)) {
    return ascii_lower(body) == "nan" ? std::copysign(std::nan(""), sign) : sign * HUGE_VAL;
  }
  if (!is_decimal_body(body)) {
    return std::nullopt;
  }
  // The grammar leaves strtod nothing to refuse; out of range it gives
  // +-HUGE_VAL, below the smallest subnormal zero.
  return std::strtod(std::string(text).c_str(), nullptr);
}

}  // namespace lorvane
