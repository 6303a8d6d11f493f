// Reads one JSON text into a JsonValue.
//
// Takes exactly one JSON value, white space allowed around it; anything after
// the value fails. NaN, Infinity and -Infinity are read as floating numbers.
// A number with a point or an exponent is floating; other numbers are
// integers, kept as text when beyond 64 bits. A repeated object key keeps its
// first position and takes the last value. Nesting deeper than 1000 levels
// fails, so a hostile response cannot exhaust the stack.
//
// Failure: JsonParseError, whose message names the problem and its byte
// offset, e.g. "Expecting value: offset 0".
#pragma once

#include <stdexcept>
#include <string_view>

#include "worker/common/json_value.hpp"

namespace lorvane {

class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[nodiscard]] JsonValue parse_json(std::string_view text);

}  // namespace lorvane
