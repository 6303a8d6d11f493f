// Settings: environment variables and the parsers of their forms.
//
// The parsers are pure functions of text, so they are tested without touching
// the environment. A bad value throws SettingError whose message names the
// variable and the value, e.g.
//   "LORVANE_SEGMENT_TOP_N='8.0' is not a whole number".
#pragma once

#include <array>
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

// The words that turn an on-switch on, compared lower-cased; every other
// value leaves it off.
inline constexpr std::array<std::string_view, 3> k_on_switch_words = {"1", "true", "yes"};
// The words that turn an off-switch off, compared exactly; every other value
// leaves it on.
inline constexpr std::array<std::string_view, 3> k_off_switch_words = {"0", "false", "False"};

// On-switch: on when the value, lower-cased, is one of k_on_switch_words.
[[nodiscard]] bool parse_on_switch(std::string_view value);
// Off-switch: off only for exactly one of k_off_switch_words; empty means on.
[[nodiscard]] bool parse_off_switch(std::string_view value);

// Whole number: optional sign and decimal digits, white space (the Unicode
// set) around it ignored. `name` is used only for the error message.
[[nodiscard]] std::int64_t parse_whole_number(std::string_view name, std::string_view value);
// Decimal seconds: optional sign, digits with optional point and exponent
// (or nan / inf / infinity), white space around it ignored.
[[nodiscard]] double parse_decimal_seconds(std::string_view name, std::string_view value);

}  // namespace lorvane
