// The job query: the oldest eligible image asset.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>
#include <vector>

#include "worker/common/settings.hpp"
#include "worker/common/text.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::store {

namespace {

enum class TrashFilter { on, off };

std::vector<std::string> eligible_statuses() {
  std::vector<std::string> statuses{"pending", "processing"};
  if (env_on_switch("LORVANE_RETRY_FAILED")) {
    statuses.emplace_back("failed");
  }
  return statuses;
}

// The statuses are bound: the statement holds one marker per status.
std::string job_sql(std::size_t status_count, TrashFilter filter) {
  std::string sql =
      "SELECT a.id AS asset_id, a.project_id AS project_id,"
      " a.original_name AS original_name, a.mime_type AS mime_type,"
      " a.storage_path AS storage_path, a.storage_url AS storage_url, a.sha256 AS sha256"
      " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id"
      " WHERE ai.status IN (" + parameter_markers(status_count) + ") AND a.mime_type LIKE ?";
  if (filter == TrashFilter::on) {
    sql += " AND a.deleted_at IS NULL";
  }
  return sql + " ORDER BY ai.updated_at ASC LIMIT 1";
}

// Runs the query once; the statement is finished when this returns.
std::optional<Job> run_job_query(SQLite::Database& db, const std::vector<std::string>& statuses,
                                 TrashFilter filter) {
  SQLite::Statement query(db, job_sql(statuses.size(), filter));
  int index = 1;
  for (const auto& status : statuses) {
    query.bind(index++, status);
  }
  query.bind(index, "image/%");
  if (!query.executeStep()) {
    return std::nullopt;
  }
  return Job{
      nullable_text(query.getColumn("asset_id")),
      nullable_text(query.getColumn("project_id")),
      nullable_text(query.getColumn("original_name")),
      nullable_text(query.getColumn("mime_type")),
      nullable_text(query.getColumn("storage_path")),
      nullable_text(query.getColumn("storage_url")),
      nullable_text(query.getColumn("sha256")),
  };
}

bool is_missing_trash_column(const SQLite::Exception& failure) {
  const std::string message = to_lower(failure.what());
  return message.find("no such column") != std::string::npos &&
         message.find("deleted_at") != std::string::npos;
}

}  // namespace

std::optional<Job> fetch_next_job(Connection& con) {
  const auto statuses = eligible_statuses();
  try {
    return run_job_query(con.db(), statuses, TrashFilter::on);
  } catch (const SQLite::Exception& failure) {
    if (!is_missing_trash_column(failure)) {
      throw;
    }
  }
  // A host without a trash: no asset counts as deleted.
  return run_job_query(con.db(), statuses, TrashFilter::off);
}

}  // namespace lorvane::store
