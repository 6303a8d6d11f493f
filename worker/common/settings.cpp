#include "worker/common/settings.hpp"

#include <cerrno>
#include <cstdlib>

#include "worker/common/text.hpp"

namespace lorvane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string quoted(std::string_view name, std::string_view value) {
  return std::string(name) + "='" + std::string(value) + "'";
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) {
      return false;
    }
  }
  return true;
}

// Digits with an optional point, or a point and digits, then an optional
// exponent.
bool is_decimal_body(std::string_view s) {
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) {
    ++i;
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) {
      return false;
    }
  }
  return i == s.size();
}

std::string_view without_sign(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    s.remove_prefix(1);
  }
  return s;
}

}  // namespace

std::optional<std::string> env_get(const char* name) { return EnvironmentSettings().get(name); }

bool parse_on_switch(std::string_view value) {
  std::string lowered = to_lower(value);
  return lowered == "1" || lowered == "true" || lowered == "yes";
}

bool parse_off_switch(std::string_view value) { return !(value == "0" || value == "false" || value == "False"); }

std::int64_t parse_whole_number(std::string_view name, std::string_view value) {
  std::string text = trim(value);
  std::string_view digits = without_sign(text);
  bool all_digits = !digits.empty();
  for (char c : digits) {
    all_digits = all_digits && is_digit(c);
  }
  if (!all_digits) {
    throw SettingError(quoted(name, value) + " is not a whole number");
  }
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) {
    throw SettingError(quoted(name, value) + " is out of range");
  }
  return parsed;
}

double parse_decimal_seconds(std::string_view name, std::string_view value) {
  std::string text = trim(value);
  std::string_view body = without_sign(text);
  bool special = ascii_iequals(body, "nan") || ascii_iequals(body, "inf") || ascii_iequals(body, "infinity");
  if (!special && !is_decimal_body(body)) {
    throw SettingError(quoted(name, value) + " is not a number of seconds");
  }
  return std::strtod(text.c_str(), nullptr);
}

bool env_on_switch(const char* name) { return EnvironmentSettings().on_switch(name); }

bool env_off_switch(const char* name) { return EnvironmentSettings().off_switch(name); }

std::string env_text(const char* name, std::string_view fallback, EmptyValue empty) {
  return EnvironmentSettings().text(name, fallback, empty);
}

}  // namespace lorvane
