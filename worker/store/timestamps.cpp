/*
 * Formats a microsecond UTC time point as ISO 8601 by splitting it into a calendar day and a time
 * of day. The current time comes from the system clock, truncated to microseconds.
 */
#include "worker/store/timestamps.hpp"

#include <cstdio>

#include "worker/store/asset_store.hpp"

namespace lorvane::store {

std::string format_iso_utc(Microseconds when) {
  using namespace std::chrono;
  // floor, not a cast, so a time before 1970 still lands on its own day with a non-negative time
  // of day.
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{when - day};
  const auto micros = time.subseconds().count();

  char text[40];
  int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  if (micros != 0) {
    length += std::snprintf(text + length, sizeof text - length, ".%06d", static_cast<int>(micros));
  }
  return std::string(text, length) + "Z";
}

std::string now_iso_utc() {
  return format_iso_utc(
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

}  // namespace lorvane::store
