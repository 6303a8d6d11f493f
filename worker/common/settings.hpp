// Settings: environment variables and the parsers of their forms.
//
// The parsers are pure functions of text, so they are tested without touching
// the environment. A bad value throws SettingError whose message names the
// variable and the value, e.g.
//   "LORVANE_SEGMENT_TOP_N='8.0' is not a whole number".
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "worker/common/settings_source.hpp"

namespace lorvane {

class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The variable's value, or nothing when it is unset (an empty value is a
// value).
[[nodiscard]] std::optional<std::string> env_get(const char* name);

// On-switch: on when the value, lower-cased, is "1", "true" or "yes".
[[nodiscard]] bool parse_on_switch(std::string_view value);
// Off-switch: off only for exactly "0", "false" or "False"; empty means on.
[[nodiscard]] bool parse_off_switch(std::string_view value);

// Whole number: optional sign and decimal digits, white space (the Unicode
// set) around it ignored. `name` is used only for the error message.
[[nodiscard]] std::int64_t parse_whole_number(std::string_view name, std::string_view value);
// Decimal seconds: optional sign, digits with optional point and exponent
// (or nan / inf / infinity), white space around it ignored.
[[nodiscard]] double parse_decimal_seconds(std::string_view name, std::string_view value);

// Environment readers built on the above.
[[nodiscard]] bool env_on_switch(const char* name);   // unset or empty: off
[[nodiscard]] bool env_off_switch(const char* name);  // unset or empty: on
[[nodiscard]] std::string env_text(const char* name, std::string_view fallback, EmptyValue empty);

}  // namespace lorvane
