/*
 * Parses setting values from text, throwing SettingError with the setting's name and its value as
 * given, quoted, whenever a value does not read.
 */
#include "worker/common/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "worker/common/decimal_text.hpp"
#include "worker/common/text.hpp"

namespace lorvane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string quoted(std::string_view name, std::string_view value) {
  return std::string(name) + "='" + std::string(value) + "'";
}

std::string_view without_sign(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    s.remove_prefix(1);
  }
  return s;
}

}  // namespace

// Builds a fresh EnvironmentSettings on each call.
std::optional<std::string> env_get(const char* name) { return EnvironmentSettings().get(name); }

bool parse_on_switch(std::string_view value) {
  // The value is lowered before the lookup, so an on word in any letter case matches.
  const std::string lowered = to_lower(value);
  return std::find(k_on_switch_words.begin(), k_on_switch_words.end(), lowered) !=
         k_on_switch_words.end();
}

bool parse_off_switch(std::string_view value) {
  return std::find(k_off_switch_words.begin(), k_off_switch_words.end(), value) ==
         k_off_switch_words.end();
}

std::int64_t parse_whole_number(std::string_view name, std::string_view value) {
  // The sign is set aside only for the digit check and strtoll reads it again, so " +42 " gives 42
  // and "-7" gives -7, while "", "+", "1.5" and "1e3" fail as not whole numbers.
  std::string text = trim(value);
  std::string_view digits = without_sign(text);
  bool all_digits = !digits.empty();
  for (char c : digits) {
    all_digits = all_digits && is_digit(c);
  }
  if (!all_digits) {
    throw SettingError(quoted(name, value) + " is not a whole number");
  }
  // strtoll clamps an out-of-range value and sets ERANGE; errno is cleared first so that an
  // earlier ERANGE is not mistaken for this one.
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) {
    throw SettingError(quoted(name, value) + " is out of range");
  }
  return parsed;
}

double parse_decimal_seconds(std::string_view name, std::string_view value) {
  // The value is trimmed before it is read, but the error still quotes the untrimmed value.
  const std::optional<double> seconds = parse_decimal_text(trim(value));
  if (!seconds) {
    throw SettingError(quoted(name, value) + " is not a number of seconds");
  }
  return *seconds;
}

}  // namespace lorvane
