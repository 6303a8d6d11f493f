// The assets finished and failed per hour, for the console's plot of the
// last two days.
//
// `count_hourly_outcomes(db, now, hours)` counts the "done" and "failed"
// assets in each of the `hours` whole hours up to the one holding `now`
// (seconds since the epoch), oldest first, the current hour last, and the
// done ones since `now` less an hour. An asset counts in the hour of its
// `asset_ai.updated_at` (both of the store's time forms read), so an asset
// done and later failed counts once, as failed. One statement, which an
// index on asset_ai(status, updated_at) serves from its own pages for the
// plot's days alone. Needs `asset_ai` (SQLite::Exception with the
// database's message otherwise). Reads only.
//
// `iso_time(seconds)` is `seconds` since the epoch in the store's form
// without a fraction: "2026-12-17T05:00:00Z".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorvane::ops {

class ReadOnlyDatabase;

struct HourCount {
  std::int64_t start = 0;  // the hour's first second, since the epoch
  std::int64_t done = 0;
  std::int64_t failed = 0;
};

struct HourlyOutcomes {
  std::vector<HourCount> hours;
  std::int64_t done_last_hour = 0;
};

[[nodiscard]] HourlyOutcomes count_hourly_outcomes(ReadOnlyDatabase& db, std::int64_t now,
                                                   int hours);

[[nodiscard]] std::string iso_time(std::int64_t seconds);

}  // namespace lorvane::ops
