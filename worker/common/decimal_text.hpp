// The decimal number grammar that settings and response values share.
//
// `parse_decimal_text(text)` reads `text` whole as an optional sign ("+" or
// "-") followed by either digits with an optional point (or a point and
// digits) and an optional exponent (e or E, an optional sign, digits), or one
// of the words nan, inf, infinity in any ASCII letter case. Only ASCII digits
// count; nothing else is allowed, white space included (callers trim first).
// Returns the nearest double: beyond the range of a double an infinity of the
// number's sign, below it zero or a subnormal; "-nan" is a NaN with its sign
// bit set. Returns nothing when `text` is not such a number. Pure;
// thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace lorvane {

[[nodiscard]] std::optional<double> parse_decimal_text(std::string_view text);

}  // namespace lorvane
