// What the console's overview shows, read from the shared database in one
// go: the queue as lorvane-status reads it (counts, eligible, oldest
// waiting, done without tags, processing, workers), the assets finished and
// failed per hour over the last two days, the rate of the last hour and the
// time the eligible assets would take at that rate, and the done assets
// without an embedding of the current model.
//
// `read_overview(db, settings, now)` needs the host's tables (OpsError
// otherwise, as lorvane-status); without the worker's tables the embedding
// count is absent. `now` is seconds since the epoch. An asset counts in the
// hour of its `asset_ai.updated_at` (both of the store's time forms read),
// so an asset done and later failed counts once, as failed. Reads only; each
// statement is finished before the next on its connection: the queue is
// read on `db`, the hours and the embedding count meanwhile on a second
// read-only connection to the same file, on a thread of its own. Every read
// goes through the tool libraries: read_status and count_hourly_outcomes
// (tools/status), count_candidates (tools/reembed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/status/hourly_outcomes.hpp"
#include "tools/status/queue_status.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {
class ReadOnlyDatabase;
}

namespace lorvane::console {

inline constexpr int k_plotted_hours = 48;

using ops::HourCount;

struct Overview {
  ops::QueueStatus queue;
  std::vector<HourCount> hours;  // k_plotted_hours, oldest first, the current hour last
  std::int64_t done_last_hour = 0;
  // Eligible assets over the last hour's rate; nothing when none was done.
  std::optional<double> seconds_left;
  std::string embedding_model;
  std::optional<std::int64_t> without_embedding;
  // Past 200,000 done assets the figure above is estimated from a sample.
  bool without_embedding_estimated = false;
};

[[nodiscard]] Overview read_overview(ops::ReadOnlyDatabase& db, const SettingsSource& settings,
                                     std::int64_t now);

// `seconds` since the epoch in the store's form without a fraction:
// "2026-12-17T05:00:00Z".
using ops::iso_time;

}  // namespace lorvane::console
