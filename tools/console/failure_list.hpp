// The assets the console's failures page lists: the failed ones, or the
// ones re-queued after a passing failure and not yet taken up again, each
// with the worker's failure record: its reason, when it was recorded and the
// passing failures before it.
//
// `read_failure_page(db, filter)` asks the failed-asset reader
// (tools/status/failed_assets.hpp) for page `filter.page` (0 first) of
// k_failures_per_page rows, with the total: the failed assets (every
// "failed" row) or the standing re-queues among the newest
// k_requeues_listed, narrowed by `since` and `reason` as that reader
// narrows them. `more` tells whether another page follows. Fails as that
// reader fails (OpsError without the host's tables).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/status/failed_assets.hpp"

namespace lorvane::ops {
class ReadOnlyDatabase;
}

namespace lorvane::console {

inline constexpr std::int64_t k_failures_per_page = 100;
inline constexpr std::int64_t k_requeues_listed = ops::k_requeues_window;

using FailureKind = ops::FailedList;
using FailurePage = ops::FailedAssetPage;

struct FailureFilter {
  FailureKind kind = FailureKind::failed;
  // In the worker's time form (the re-queue tool's --since, parsed by
  // time_argument.hpp); `since_text` as the operator wrote it.
  std::optional<std::string> since;
  std::optional<std::string> since_text;
  std::optional<std::string> reason;  // text the reason holds
  std::int64_t page = 0;
};

[[nodiscard]] FailurePage read_failure_page(ops::ReadOnlyDatabase& db, const FailureFilter& filter);

}  // namespace lorvane::console
