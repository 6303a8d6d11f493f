// The state of the worker's queue, read from the shared database.
//
// `read_queue_status(db, failure_limit, eligibility)` counts the `asset_ai`
// rows by status, counts the eligible assets and finds the oldest of them
// (the worker's own rule, worker/store/eligibility.hpp: status "pending" or
// "processing", also "failed" when `eligibility` retries failed assets; a
// media type LIKE 'image/%'; not in the trash),
// lists the most recently failed assets (newest first, at most
// `failure_limit`) with the reasons the worker recorded, and the re-queued
// assets still waiting (as many; both through read_failed_assets,
// failed_assets.hpp), counts the done assets whose tag list is an empty JSON
// array, lists the "processing" assets (longest claimed first, at most
// `k_processing_listed`) and, when the worker's tables exist, counts their
// rows. The workers themselves are read apart (live_workers.hpp) into
// `workers` by the caller.
// It needs `assets` and `asset_ai`; without either it fails with OpsError
// saying the host application's tables are missing. A database
// without the worker's tables is read all the same.
//
// Reads only; each statement is finished before the next.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/report_text.hpp"
#include "tools/status/failed_assets.hpp"
#include "tools/status/live_workers.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/store/eligibility.hpp"
#include "worker/store/pause_state.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

struct StatusCount {
  Text status;  // nothing for a null status
  std::int64_t count = 0;
};

struct QueuedAsset {
  std::string asset_id;
  Text original_name;
  Text updated_at;
  // Seconds since `updated_at`; nothing when that is not a time text.
  std::optional<double> waited_seconds;
};

// An asset in "processing", claimed by a worker at `updated_at`.
struct ClaimedAsset {
  std::string asset_id;
  Text original_name;
  Text updated_at;
  std::optional<double> waited_seconds;
};

inline constexpr std::int64_t k_processing_listed = 50;

// An asset waiting again after a transient failure, as its newest failure
// record tells it (the re-queue still stands: nothing touched it since).
struct RequeuedAsset {
  std::string asset_id;
  Text original_name;
  std::string recorded_at;
  std::string reason;
  std::string model_version;
  std::int64_t transient_in_row = 0;
};

struct QueueStatus {
  std::string db_path;
  // "pending", "processing", "done", "failed" always, in this order, then any
  // other status text in byte order, then the null status.
  std::vector<StatusCount> counts;
  std::int64_t total = 0;
  bool retry_failed = false;
  std::int64_t eligible = 0;
  // Past some 200,000 waiting rows `eligible` is estimated from a fixed
  // sample of the table (within about 1.5% of its rows), as counting them
  // would join each with its asset; the text and the pages say "about".
  // The same for `done_without_tags` past some 200,000 done rows.
  bool eligible_estimated = false;
  std::optional<QueuedAsset> oldest_eligible;
  std::vector<FailedAsset> recent_failures;
  // Re-queued assets still waiting, newest first, at most `failure_limit`.
  std::vector<RequeuedAsset> recent_requeues;
  // The host's own names the worker kept (worker/store/host_names.hpp) of
  // the assets listed above, by asset id; a null when the host left none.
  std::map<std::string, Text> host_names;
  // Done assets whose tags_json is an empty array.
  std::int64_t done_without_tags = 0;
  bool done_without_tags_estimated = false;
  std::vector<ClaimedAsset> processing;
  WorkerRoll workers;
  // When the status was read, seconds since the epoch (set by the caller).
  std::int64_t read_at = 0;
  bool worker_tables = false;
  std::int64_t embedding_rows = 0;
  std::int64_t segment_rows = 0;
  // The pause every worker honours (worker/store/pause_state.hpp), read by
  // read_status; nothing when none is set.
  std::optional<store::PauseState> pause;
};

[[nodiscard]] QueueStatus read_queue_status(ReadOnlyDatabase& db, std::int64_t failure_limit,
                                            const store::Eligibility& eligibility);

// The queue with its workers, as lorvane-status shows it: the workers read
// from their presence files first, then read_queue_status with the worker's
// own rule: the eligibility that `settings` give, leaving out what the
// running workers hold, with the claim records where the database has
// them (an asset whose claimer is known to be gone is eligible at once);
// `read_at` is `now`. The status, its metrics and the console all read
// through this.
[[nodiscard]] QueueStatus read_status(ReadOnlyDatabase& db, std::int64_t failure_limit,
                                      const SettingsSource& settings, std::int64_t now);

// The pause every worker honours, as read_status reads it: nothing when none
// is set or the database has no pause table; fails with SQLite::Exception.
[[nodiscard]] std::optional<store::PauseState> read_pause(ReadOnlyDatabase& db);

}  // namespace lorvane::ops
