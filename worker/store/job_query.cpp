// The job query: the oldest eligible image asset.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>
#include <vector>

#include "worker/store/asset_store.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::store {

namespace {

std::string job_sql(const Eligibility& eligibility, TrashFilter filter) {
  return "SELECT a.id AS asset_id, a.project_id AS project_id,"
         " a.original_name AS original_name, a.mime_type AS mime_type,"
         " a.storage_path AS storage_path, a.storage_url AS storage_url, a.sha256 AS sha256,"
         " ai.status AS seen_status, ai.updated_at AS seen_updated_at" +
         eligible_from_where(eligibility, filter) + k_queue_order + " LIMIT 1";
}

// Runs the query once; the statement is finished when this returns.
std::optional<Job> run_job_query(SQLite::Database& db, const Eligibility& eligibility,
                                 TrashFilter filter) {
  SQLite::Statement query(db, job_sql(eligibility, filter));
  int index = 1;
  for (const std::string& value : eligible_values(eligibility)) {
    query.bind(index++, value);
  }
  if (!query.executeStep()) {
    return std::nullopt;
  }
  return Job{
      nullable_text(query.getColumn("asset_id")).value_or(""),
      nullable_text(query.getColumn("project_id")),
      nullable_text(query.getColumn("original_name")),
      nullable_text(query.getColumn("mime_type")),
      nullable_text(query.getColumn("storage_path")),
      nullable_text(query.getColumn("storage_url")),
      nullable_text(query.getColumn("sha256")),
      {nullable_text(query.getColumn("seen_status")).value_or(""), read_value(query.getColumn("seen_updated_at"))},
  };
}

}  // namespace

std::optional<Job> fetch_next_job(Connection& con, const Eligibility& eligibility) {
  return run_job_query(con.db(), eligibility, trash_filter(con.db()));
}

}  // namespace lorvane::store
