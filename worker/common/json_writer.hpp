// Writes a JsonValue as the worker's one JSON text form: ", " between items,
// ": " between key and value, no line breaks, members in insertion order,
// every character outside printable ASCII as a lower-case \u escape
// (surrogate pairs beyond the BMP), floats as the shortest text that reads
// back to the same double (positional between 1e-4 and 1e16 with at least one
// digit after the point, else with an exponent of at least two digits),
// NaN / Infinity / -Infinity for non-finite values. The same bytes as
// Python's json.dumps with its defaults.
//
// Text is taken as UTF-8; a byte sequence that is not valid UTF-8 is written
// byte by byte as \u00XX escapes rather than failing.
#pragma once

#include <string>

#include "worker/common/json_value.hpp"

namespace lorvane {

[[nodiscard]] std::string to_json_text(const JsonValue& value);

// One floating value in the form above (5.0, 0.25, 1e-05, 1.5e+16, NaN).
[[nodiscard]] std::string format_json_double(double value);

}  // namespace lorvane
