/*
 * Converts a Retry-After value into a number of seconds, capped at k_max_retry_after_seconds. An
 * all-digit value is read as delta-seconds. Otherwise the value is parsed as a fixed-width HTTP
 * date and measured from `now`.
 */
#include "worker/providers/retry_after.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <string>

namespace lorvane {
namespace {

// An empty text is not all digits, so an empty header gives no value at all.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> number(std::string_view text) {
  if (!all_digits(text)) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : text) {
    // Callers pass at most four digits here, or nine from `retry_after_seconds`, so the result
    // always fits in an int.
    value = value * 10 + (c - '0');
  }
  return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since the epoch.
std::optional<std::time_t> imf_fixdate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> k_months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Checks fixed positions in a value of exactly 29 characters; e.g. in "Sun, 06 Nov 1994 08:49:37
  // GMT" the day is at 5, the month at 8, the year at 12 and the time at 17. The weekday name is
  // not checked.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  const auto month = std::find(k_months.begin(), k_months.end(), text.substr(8, 3));
  const auto day = number(text.substr(5, 2));
  const auto year = number(text.substr(12, 4));
  const auto hour = number(text.substr(17, 2));
  const auto minute = number(text.substr(20, 2));
  const auto second = number(text.substr(23, 2));
  // A seconds value of 60 is allowed, for a leap second.
  if (month == k_months.end() || !day || !year || !hour || !minute || !second || *day < 1 ||
      *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = *year - 1900;
  parts.tm_mon = static_cast<int>(month - k_months.begin());
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  // timegm reads the fields as UTC, which matches the "GMT" suffix.
  return ::timegm(&parts);
}

}  // namespace

std::optional<double> retry_after_seconds(std::string_view value,
                                          std::chrono::system_clock::time_point now) {
  if (all_digits(value)) {
    // Ten digits are already far beyond the cap.
    if (value.size() > 9) {
      return k_max_retry_after_seconds;
    }
    // For example, "120" gives 120 and "7200" is capped to 3600.
    return std::min(static_cast<double>(*number(value)), k_max_retry_after_seconds);
  }
  const std::optional<std::time_t> when = imf_fixdate(value);
  if (!when) {
    return std::nullopt;
  }
  // The date minus now: a date 30 seconds ahead gives 30, a past date is clamped to 0, and a date
  // more than an hour ahead gives 3600.
  const double seconds =
      static_cast<double>(*when) - std::chrono::duration<double>(now.time_since_epoch()).count();
  return std::clamp(seconds, 0.0, k_max_retry_after_seconds);
}

}  // namespace lorvane
