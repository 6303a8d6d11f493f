#include "tools/status/hourly_outcomes.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "tools/common/readonly_database.hpp"
#include "worker/store/asset_status.hpp"

namespace lorvane::ops {

namespace {

constexpr std::int64_t k_hour = 3600;

// Both time forms of the store ("2026-12-17T05:00:00.5Z", "2026-12-17
// 05:00:00") compare as texts once the space is a "T".
const char* const k_stamp = "replace(updated_at, ' ', 'T')";

}  // namespace

std::string iso_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// One scan that hands each done or failed row's status and time over and
// sorts nothing: the hour of a time is the first 13 characters of its text,
// the space form made a "T".
HourlyOutcomes count_hourly_outcomes(ReadOnlyDatabase& db, std::int64_t now, int hours) {
  HourlyOutcomes out;
  if (hours <= 0) {
    return out;
  }
  const std::int64_t current = now - now % k_hour;
  const std::int64_t first = current - (hours - 1) * k_hour;
  std::vector<std::string> hour_texts;
  for (int i = 0; i < hours; ++i) {
    out.hours.push_back({first + i * k_hour, 0, 0});
    hour_texts.push_back(iso_time(first + i * k_hour).substr(0, 13));
  }
  const std::string done(store::status_text(store::AssetStatus::done));
  const std::string since = iso_time(now - k_hour);
  // "updated_at >= ?4" (the first hour in the space form, which sorts
  // before the "T" form) holds for every row the stamp condition keeps, and
  // lets an index on asset_ai(status, updated_at) hand over only the rows
  // of the plot's days, from its own pages.
  std::string first_space = hour_texts.front();
  first_space[10] = ' ';
  SQLite::Statement query(
      db.db(), std::string("SELECT status = ?1, ") + k_stamp +
                   " FROM asset_ai WHERE status IN (?1, ?2) AND updated_at >= ?4 AND " + k_stamp +
                   " >= ?3");
  query.bind(1, done);
  query.bind(2, std::string(store::status_text(store::AssetStatus::failed)));
  query.bind(3, hour_texts.front());
  query.bind(4, first_space);
  while (query.executeStep()) {
    const bool is_done = query.getColumn(0).getInt() != 0;
    const char* stamp = query.getColumn(1).getText();
    const std::string_view text(stamp);
    if (is_done && text >= since) {
      ++out.done_last_hour;
    }
    if (text.size() < 13) {
      continue;
    }
    const auto at = std::lower_bound(hour_texts.begin(), hour_texts.end(), text.substr(0, 13));
    if (at != hour_texts.end() && *at == text.substr(0, 13)) {
      HourCount& h = out.hours[static_cast<std::size_t>(at - hour_texts.begin())];
      ++(is_done ? h.done : h.failed);
    }
  }
  return out;
}

}  // namespace lorvane::ops
