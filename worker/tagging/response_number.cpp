/*
 * Converts a JsonValue holding a number, a boolean or a numeric text into a double.
 * try_convert_to_double dispatches on the value's kind to small helpers. convert_to_double wraps
 * it and turns a missing result into a NumberConversionError, whose message describe_failure picks
 * from the same kind.
 */
#include "worker/tagging/response_number.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "worker/common/decimal_text.hpp"
#include "worker/common/text.hpp"

namespace lorvane::tagging {
namespace {

std::optional<double> text_value(const std::string& raw) { return parse_decimal_text(trim(raw)); }

std::optional<double> integer_value(const JsonValue& value) {
  if (!value.is_big_integer()) {
    return static_cast<double>(value.as_int());
  }
  // A big integer is parsed back from its decimal text; strtod gives an infinity when the value
  // exceeds the range of a double, and that is refused here.
  const double d = std::strtod(value.big_integer_text().c_str(), nullptr);
  if (std::isinf(d)) {
    return std::nullopt;
  }
  return d;
}

std::string describe_failure(const JsonValue& value) {
  // The messages cover the kinds that try_convert_to_double can refuse. A floating value or a
  // boolean always converts, so neither reaches this function.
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
