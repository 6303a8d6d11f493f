// The worker's job query as SQLite runs it on a given database: the plan's
// steps, whether an index serves it (no step reads a whole table), and the
// time one run takes now, which is what every idle pass of the worker pays.
//
// `plan_job_query(db, settings)` uses the worker's own eligibility (read
// from `settings`; without the lease when that does not parse) and its
// trash filter when `assets` has a `deleted_at` column. It runs the query a few times (at most about a
// fifth of a second) and keeps the fastest run. Reads only; failures of
// the statements (a missing table or column) propagate as SQLite::Exception.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

struct JobQueryPlan {
  std::vector<std::string> steps;  // EXPLAIN QUERY PLAN details, in order
  bool served_by_index = false;
  double seconds_per_run = 0;
  std::int64_t queue_rows = 0;  // rows of asset_ai
};

[[nodiscard]] JobQueryPlan plan_job_query(ReadOnlyDatabase& db, const SettingsSource& settings);

}  // namespace lorvane::ops
