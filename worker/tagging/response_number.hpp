// Number conversion for the values of detect and segment responses, whose
// coordinates may arrive as numbers, literals or numeric texts.
//
// A value converts to a double when it is a JSON number (a big integer beyond
// the range of a double fails), true (1.0) or false (0.0), or a text that,
// with Unicode white space at both ends ignored, is a decimal number
// ([+-] digits [. digits] | [+-] . digits | [+-] digits . ; then an optional
// e/E exponent with optional sign) or one of nan, inf, infinity in any letter
// case with an optional sign. Only ASCII digits count; digit-group
// underscores are refused. A decimal text beyond the range of a double
// becomes an infinity of its sign, one too small becomes zero (or the nearest
// subnormal). Everything else fails: null, objects, arrays, empty and other
// texts.
//
// Pure and thread-safe.
#pragma once

#include <optional>
#include <stdexcept>

#include "worker/common/json_value.hpp"

namespace lorvane::tagging {

class NumberConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value as a double; throws NumberConversionError naming what was found,
// e.g. "could not convert string to float: 'abc'".
[[nodiscard]] double convert_to_double(const JsonValue& value);

// The same conversion with failure as nothing.
[[nodiscard]] std::optional<double> try_convert_to_double(const JsonValue& value);

}  // namespace lorvane::tagging
