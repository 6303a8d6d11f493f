#include "tools/check/job_query_plan.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>

#include "tools/common/queue_lookup.hpp"
#include "tools/common/readonly_database.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"
#include "worker/store/eligibility.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

namespace {

constexpr int k_most_runs = 20;
constexpr std::chrono::milliseconds k_time_budget{200};

// The worker's job query (the store's eligibility and order) as one
// ordered, limited look-up per status, the form an index on
// asset_ai(status, updated_at) serves.
store::Eligibility job_eligibility(const SettingsSource& settings) {
  store::Eligibility eligibility;
  try {
    eligibility = store::read_eligibility(settings);
  } catch (const SettingError&) {
    // The settings check reports the bad lease; the plan is that without it.
    eligibility.retry_failed = setting_switch(settings, setting::k_retry_failed)
                                   ? store::RetryFailed::yes
                                   : store::RetryFailed::no;
  }
  return eligibility;
}

constexpr const char* k_job_columns =
    "a.id AS asset_id, a.project_id AS project_id,"
    " a.original_name AS original_name, a.mime_type AS mime_type,"
    " a.storage_path AS storage_path, a.storage_url AS storage_url, a.sha256 AS sha256,"
    " ai.updated_at AS updated_at";

void bind_all(SQLite::Statement& statement, const std::vector<std::string>& values) {
  int index = 1;
  for (const auto& value : values) {
    statement.bind(index++, value);
  }
}

// A step that reads a whole table ("SCAN a" with no index named) or sorts
// what it found ("USE TEMP B-TREE FOR ORDER BY"): either grows with the
// library.
bool grows_with_library(const std::string& step) {
  return (starts_with(step, "SCAN ") && step.find(" INDEX ") == std::string::npos) ||
         step.find("TEMP B-TREE") != std::string::npos;
}

}  // namespace

JobQueryPlan plan_job_query(ReadOnlyDatabase& db, const SettingsSource& settings) {
  const store::Eligibility eligibility = job_eligibility(settings);
  const store::TrashFilter filter = store::trash_filter(db.db());
  JobQueryPlan plan;
  plan.served_by_index = true;
  for (const std::string& status : eligible_statuses(eligibility)) {
    const QueueLookup lookup = status_lookup(k_job_columns, eligibility, filter, status);
    SQLite::Statement explain(db.db(), "EXPLAIN QUERY PLAN " + lookup.sql);
    bind_all(explain, lookup.values);
    while (explain.executeStep()) {
      std::string step = explain.getColumn("detail").getString();
      plan.served_by_index = plan.served_by_index && !grows_with_library(step);
      plan.steps.push_back(status + ": " + step);
    }
  }
  {
    SQLite::Statement count(db.db(), "SELECT count(*) FROM asset_ai");
    count.executeStep();
    plan.queue_rows = count.getColumn(0).getInt64();
  }
  const QueueLookup job = oldest_eligible_lookup(k_job_columns, eligibility, filter);
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  double fastest = -1;
  for (int run = 0; run < k_most_runs && Clock::now() - started < k_time_budget; ++run) {
    const auto begin = Clock::now();
    SQLite::Statement query(db.db(), job.sql);
    bind_all(query, job.values);
    while (query.executeStep()) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    fastest = fastest < 0 ? seconds : std::min(fastest, seconds);
  }
  plan.seconds_per_run = std::max(fastest, 0.0);
  return plan;
}

}  // namespace lorvane::ops
