// The oldest eligible asset found the way an index finds it: one ordered,
// limited look-up per status, as SQL for the tools' queries.
//
// The store's rule (worker/store/eligibility.hpp) names several statuses at
// once; "ai.status IN (...) ORDER BY ai.updated_at" cannot use the order of
// an index on asset_ai(status, updated_at) and sorts every waiting row. A
// look-up that adds "ai.status = ?" to the same rule walks that index from
// its oldest row of the status and stops at the first that passes; the
// oldest of those few rows, in the database's order of values, is the
// rule's first asset.
//
// `eligible_statuses(eligibility)`: the statuses an eligible asset can have
// (the listed ones, and "processing", which the rule may take on
// conditions). `status_lookup(columns, eligibility, filter, status)`: one
// look-up, "SELECT {columns} FROM ... WHERE {rule} AND ai.status = ? ORDER
// BY ai.updated_at ASC LIMIT 1", with its values in marker order.
// `oldest_eligible_lookup(columns, eligibility, filter)`: the look-ups of
// every eligible status as one statement, its rows ordered by `updated_at`
// and limited to one; `columns` (fixed text from the caller, over `a` and
// `ai`) must name a column `updated_at`. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "worker/store/eligibility.hpp"

namespace lorvane::ops {

struct QueueLookup {
  std::string sql;
  std::vector<std::string> values;
};

[[nodiscard]] std::vector<std::string> eligible_statuses(const store::Eligibility& eligibility);

[[nodiscard]] QueueLookup status_lookup(const std::string& columns,
                                        const store::Eligibility& eligibility,
                                        store::TrashFilter filter, const std::string& status);

[[nodiscard]] QueueLookup oldest_eligible_lookup(const std::string& columns,
                                                 const store::Eligibility& eligibility,
                                                 store::TrashFilter filter);

}  // namespace lorvane::ops
