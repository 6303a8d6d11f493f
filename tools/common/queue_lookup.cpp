/*
 * Builds SQL for the oldest asset the queue would pick up. There is one lookup per status, each
 * giving its own first row in queue order. `oldest_eligible_lookup` joins these with UNION ALL and
 * keeps the row with the smallest `updated_at`. The bound values are concatenated in the same
 * order as the subqueries, so they match the placeholders.
 */
#include "tools/common/queue_lookup.hpp"

#include <algorithm>

namespace lorvane::ops {

std::vector<std::string> eligible_statuses(const store::Eligibility& eligibility) {
  std::vector<std::string> out;
  for (const store::AssetStatus status : eligibility.statuses()) {
    out.emplace_back(store::status_text(status));
  }
  const std::string processing(store::status_text(store::AssetStatus::processing));
  // `processing` is appended only when the rule lacks it, so it is never looked up twice. The list
  // is never empty.
  if (std::find(out.begin(), out.end(), processing) == out.end()) {
    out.push_back(processing);
  }
  return out;
}

QueueLookup status_lookup(const std::string& columns, const store::Eligibility& eligibility,
                          store::TrashFilter filter, const std::string& status) {
  // The rule's WHERE is a conjunction, so one more condition narrows it.
  QueueLookup out;
  out.sql = "SELECT " + columns + store::eligible_from_where(eligibility, filter) +
            " AND ai.status = ?" + store::k_queue_order + " LIMIT 1";
  out.values = store::eligible_values(eligibility);
  // The status value goes last, matching the final `?` after the rule's own placeholders.
  out.values.push_back(status);
  return out;
}

QueueLookup oldest_eligible_lookup(const std::string& columns,
                                   const store::Eligibility& eligibility,
                                   store::TrashFilter filter) {
  QueueLookup out;
  for (const std::string& status : eligible_statuses(eligibility)) {
    QueueLookup one = status_lookup(columns, eligibility, filter, status);
    out.sql +=
        (out.sql.empty() ? "" : " UNION ALL ") + std::string("SELECT * FROM (") + one.sql + ")";
    out.values.insert(out.values.end(), one.values.begin(), one.values.end());
  }
  // The outer ordering needs `updated_at` among `columns`. It keeps the oldest of the per-status
  // rows.
  out.sql += " ORDER BY updated_at ASC LIMIT 1";
  return out;
}

}  // namespace lorvane::ops
