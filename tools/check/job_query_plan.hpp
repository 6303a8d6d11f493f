// The worker's job query as SQLite runs it on a given database: one ordered,
// limited look-up per eligible status (the form an index on
// asset_ai(status, updated_at) serves), the plan's steps of each, whether an
// index serves them all (no step reads a whole table or sorts what it
// found), and the time one pass's look-ups take now.
//
// `plan_job_query(db, settings)` uses the worker's own eligibility (read
// from `settings`; without the lease when that does not parse) and its
// trash filter when `assets` has a `deleted_at` column. It runs the
// look-ups a few times (at most about a fifth of a second) and keeps the
// fastest run. Reads only; failures of the statements (a missing table or
// column) propagate as SQLite::Exception.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

struct JobQueryPlan {
  std::vector<std::string> steps;  // "{status}: {EXPLAIN QUERY PLAN detail}", in order
  bool served_by_index = false;
  double seconds_per_run = 0;
  std::int64_t queue_rows = 0;  // rows of asset_ai
};

[[nodiscard]] JobQueryPlan plan_job_query(ReadOnlyDatabase& db, const SettingsSource& settings);

}  // namespace lorvane::ops
