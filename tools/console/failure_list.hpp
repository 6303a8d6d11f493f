// The assets the console's failures page lists: the failed ones, or the
// ones re-queued after a passing failure and not yet taken up again, each
// with the worker's failure record (worker/store/failure_records.hpp): its
// reason, when it was recorded and the passing failures before it.
//
// `read_failure_page(db, filter)`:
// - failed: the assets whose `asset_ai.status` is "failed", newest first,
//   k_failures_per_page from `filter.page` (0 first). `since` keeps those
//   whose newest failure was recorded at or after it (the re-queue tool's
//   --since rule, failed_within_sql), or, in a database without records,
//   whose `updated_at` is; `reason` keeps those whose newest failure's
//   reason holds the text (ASCII case ignored). `total` counts them all.
// - requeued: the standing re-queues (standing_requeues), newest first, of
//   the newest k_requeues_listed, narrowed the same way.
// `more` tells whether another page follows. Needs the host's tables
// (OpsError otherwise). Reads only; each statement finished before the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/status/queue_status.hpp"

namespace lorvane::ops {
class ReadOnlyDatabase;
}

namespace lorvane::console {

inline constexpr std::int64_t k_failures_per_page = 100;
inline constexpr std::int64_t k_requeues_listed = 1000;

enum class FailureKind { failed, requeued };

struct FailureFilter {
  FailureKind kind = FailureKind::failed;
  // In the worker's time form (the re-queue tool's --since, parsed by
  // time_argument.hpp); `since_text` as the operator wrote it.
  std::optional<std::string> since;
  std::optional<std::string> since_text;
  std::optional<std::string> reason;  // text the reason holds
  std::int64_t page = 0;
};

struct FailurePage {
  // Re-queued assets come with the record's time and reason too.
  std::vector<ops::FailedAsset> failures;
  std::int64_t total = 0;
  bool more = false;
  // Whether the database keeps the worker's failure records.
  bool reasons_kept = false;
};

[[nodiscard]] FailurePage read_failure_page(ops::ReadOnlyDatabase& db, const FailureFilter& filter);

}  // namespace lorvane::console
