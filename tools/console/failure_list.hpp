// The failed assets as the console's failures page lists them: newest
// first, a page at a time, narrowed by a time and by words of the reason.
//
// `read_failure_page(db, filter)` reads the assets whose `asset_ai.status`
// is "failed", changed at or after `filter.since` (a time text in the
// store's form; both of its forms compare), at most `k_failures_per_page`
// from `filter.page` (0 first), with their name, model label and time.
// `more` tells whether another page follows; `total` counts them all.
// Needs the host's tables (OpsError otherwise). Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/ops/queue_status.hpp"

namespace lorvane::ops {
class ReadOnlyDatabase;
}

namespace lorvane::console {

inline constexpr std::int64_t k_failures_per_page = 100;

struct FailureFilter {
  std::optional<std::string> since;
  std::optional<std::string> reason;  // words the reason holds
  std::int64_t page = 0;
};

struct FailurePage {
  std::vector<ops::FailedAsset> failures;
  std::int64_t total = 0;
  bool more = false;
  // Whether the database keeps the worker's failure reasons.
  bool reasons_kept = false;
};

[[nodiscard]] FailurePage read_failure_page(ops::ReadOnlyDatabase& db, const FailureFilter& filter);

}  // namespace lorvane::console
