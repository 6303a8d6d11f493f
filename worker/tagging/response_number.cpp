#include "worker/tagging/response_number.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "worker/common/text.hpp"

namespace lorvane::tagging {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_word[i]) {
      return false;
    }
  }
  return true;
}

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) {
    ++pos;
  }
  return pos;
}

// Whether `text` is, in full, a decimal number of the accepted grammar.
bool is_decimal_text(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  const std::size_t int_end = skip_digits(text, pos);
  bool has_digits = int_end > pos;
  pos = int_end;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t frac_end = skip_digits(text, pos + 1);
    has_digits = has_digits || frac_end > pos + 1;
    pos = frac_end;
  }
  if (!has_digits) {
    return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    const std::size_t exp_end = skip_digits(text, pos);
    if (exp_end == pos) {
      return false;
    }
    pos = exp_end;
  }
  return pos == text.size();
}

std::optional<double> special_word_value(std::string_view text) {
  double sign = 1.0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '-' ? -1.0 : 1.0;
    text.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(text, "nan")) {
    return std::copysign(std::nan(""), sign);
  }
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return sign * HUGE_VAL;
  }
  return std::nullopt;
}

std::optional<double> text_value(const std::string& raw) {
  const std::string text = trim(raw);
  if (auto special = special_word_value(text)) {
    return special;
  }
  if (!is_decimal_text(text)) {
    return std::nullopt;
  }
  // The grammar leaves strtod nothing to refuse; out of range it gives
  // +-HUGE_VAL, below the smallest subnormal zero.
  return std::strtod(text.c_str(), nullptr);
}

std::optional<double> integer_value(const JsonValue& value) {
  if (!value.is_big_integer()) {
    return static_cast<double>(value.as_int());
  }
  const double d = std::strtod(value.big_integer_text().c_str(), nullptr);
  if (std::isinf(d)) {
    return std::nullopt;
  }
  return d;
}

std::string describe_failure(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::string:
      return "could not convert string to float: '" + value.as_string() + "'";
    case JsonValue::Kind::integer:
      return "int too large to convert to float";
    case JsonValue::Kind::null:
      return "float() argument must be a string or a number, not 'null'";
    case JsonValue::Kind::array:
      return "float() argument must be a string or a number, not 'array'";
    case JsonValue::Kind::object:
      return "float() argument must be a string or a number, not 'object'";
    default:
      return "could not convert value to float";
  }
}

}  // namespace

std::optional<double> try_convert_to_double(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::integer:
      return integer_value(value);
    case JsonValue::Kind::floating:
      return value.as_double();
    case JsonValue::Kind::boolean:
      return value.as_bool() ? 1.0 : 0.0;
    case JsonValue::Kind::string:
      return text_value(value.as_string());
    default:
      return std::nullopt;
  }
}

double convert_to_double(const JsonValue& value) {
  if (auto d = try_convert_to_double(value)) {
    return *d;
  }
  throw NumberConversionError(describe_failure(value));
}

}  // namespace lorvane::tagging
