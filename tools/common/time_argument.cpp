#include "tools/common/time_argument.hpp"

#include <ctime>
#include <regex>

#include "tools/common/ops_error.hpp"
#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

[[noreturn]] void refuse(const std::string& option, const std::string& text) {
  throw UsageError(option + " takes a time such as 09:35, 2024-05-01, 2024-05-01T09:35:00 or "
                   "2024-05-01T09:35:00Z (local time unless a zone is given), not '" + text + "'");
}

int number(const std::ssub_match& match) { return match.matched ? std::stoi(match.str()) : 0; }

}  // namespace

std::string parse_time_argument(const std::string& option, const std::string& raw, store::Microseconds now) {
  const std::string text = trim(raw);
  static const std::regex time_of_day(R"(^(\d{1,2}):(\d{2})(?::(\d{2}))?$)");
  static const std::regex moment(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6})\d*)?)?)?)"
      R"((Z|[+-]\d{2}:?\d{2})?$)");
  std::smatch m;
  std::tm fields{};
  long micros = 0;
  std::string zone;
  if (std::regex_match(text, m, time_of_day)) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
    localtime_r(&seconds, &fields);
    fields.tm_hour = number(m[1]);
    fields.tm_min = number(m[2]);
    fields.tm_sec = number(m[3]);
  } else if (std::regex_match(text, m, moment)) {
    fields.tm_year = number(m[1]) - 1900;
    fields.tm_mon = number(m[2]) - 1;
    fields.tm_mday = number(m[3]);
    fields.tm_hour = number(m[4]);
    fields.tm_min = number(m[5]);
    fields.tm_sec = number(m[6]);
    if (m[7].matched) {
      std::string digits = m[7].str();
      digits.resize(6, '0');
      micros = std::stol(digits);
    }
    zone = m[8].str();
    if (!zone.empty() && !m[4].matched) {
      refuse(option, raw);
    }
  } else {
    refuse(option, raw);
  }
  if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_hour > 23 ||
      fields.tm_min > 59 || fields.tm_sec > 60) {
    refuse(option, raw);
  }
  const int day = fields.tm_mday;
  std::time_t when = 0;
  if (zone.empty()) {
    fields.tm_isdst = -1;
    when = std::mktime(&fields);
  } else {
    when = timegm(&fields);
    if (zone != "Z") {
      const int sign = zone[0] == '-' ? -1 : 1;
      const std::string digits = zone.substr(1);
      const int hours = std::stoi(digits.substr(0, 2));
      const int minutes = std::stoi(digits.substr(digits.size() - 2));
      when -= sign * (hours * 3600 + minutes * 60);
    }
  }
  if (fields.tm_mday != day) {
    refuse(option, raw);  // 2024-02-31 rolled over into March
  }
  // Straight to microseconds: the clock's own nanoseconds end in 2262.
  const store::Microseconds at =
      store::Microseconds(std::chrono::seconds(when)) + std::chrono::microseconds(micros);
  std::string stamp = store::format_iso_utc(at);
  if (stamp.size() == 20) {
    stamp = stamp.substr(0, 19) + ".000000Z";
  }
  return stamp;
}

}  // namespace lorvane::ops
