#include "tools/check/job_query_plan.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>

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

struct JobSql {
  std::string text;
  std::vector<std::string> values;
};

// The worker's job query (the store's eligibility and order), its values
// bound in order.
JobSql job_sql(ReadOnlyDatabase& db, const SettingsSource& settings) {
  store::Eligibility eligibility;
  try {
    eligibility = store::read_eligibility(settings);
  } catch (const SettingError&) {
    // The settings check reports the bad lease; the plan is that without it.
    eligibility.retry_failed =
        setting_switch(settings, setting::k_retry_failed) ? store::RetryFailed::yes : store::RetryFailed::no;
  }
  const store::TrashFilter filter = store::trash_filter(db.db());
  JobSql sql;
  sql.text =
      "SELECT a.id AS asset_id, a.project_id AS project_id,"
      " a.original_name AS original_name, a.mime_type AS mime_type,"
      " a.storage_path AS storage_path, a.storage_url AS storage_url, a.sha256 AS sha256" +
      store::eligible_from_where(eligibility, filter) + store::k_queue_order + " LIMIT 1";
  sql.values = store::eligible_values(eligibility);
  return sql;
}

void bind_all(SQLite::Statement& statement, const std::vector<std::string>& values) {
  int index = 1;
  for (const auto& value : values) {
    statement.bind(index++, value);
  }
}

// A step that reads a whole table: "SCAN a" with no index named.
bool is_table_scan(const std::string& step) {
  return starts_with(step, "SCAN ") && step.find(" INDEX ") == std::string::npos;
}

}  // namespace

JobQueryPlan plan_job_query(ReadOnlyDatabase& db, const SettingsSource& settings) {
  const JobSql sql = job_sql(db, settings);
  JobQueryPlan plan;
  {
    SQLite::Statement explain(db.db(), "EXPLAIN QUERY PLAN " + sql.text);
    bind_all(explain, sql.values);
    while (explain.executeStep()) {
      plan.steps.push_back(explain.getColumn("detail").getString());
    }
  }
  plan.served_by_index = std::none_of(plan.steps.begin(), plan.steps.end(), is_table_scan);
  {
    SQLite::Statement count(db.db(), "SELECT count(*) FROM asset_ai");
    count.executeStep();
    plan.queue_rows = count.getColumn(0).getInt64();
  }
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  double fastest = -1;
  for (int run = 0; run < k_most_runs && Clock::now() - started < k_time_budget; ++run) {
    const auto begin = Clock::now();
    SQLite::Statement query(db.db(), sql.text);
    bind_all(query, sql.values);
    while (query.executeStep()) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    fastest = fastest < 0 ? seconds : std::min(fastest, seconds);
  }
  plan.seconds_per_run = std::max(fastest, 0.0);
  return plan;
}

}  // namespace lorvane::ops
