/*
 * Gathers the state of the worker's queue from a read-only database: asset_ai row counts per
 * status, how many assets the worker could take now and the oldest of them, the newest failures,
 * and the row counts of the worker's own tables. read_queue_status checks the host tables first,
 * then fills one QueueStatus query by query. The eligibility test is rebuilt here from
 * LORVANE_RETRY_FAILED and from whether assets has a deleted_at column.
 */
#include "tools/ops/queue_status.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "tools/ops/database_checks.hpp"
#include "tools/ops/readonly_database.hpp"
#include "worker/common/settings.hpp"

namespace lorvane::ops {

namespace {

// SQL NULL becomes nullopt, so a NULL text stays distinct from an empty one.
Text text_of(const SQLite::Column& column) {
  if (column.isNull()) {
    return std::nullopt;
  }
  return column.getString();
}

const std::vector<std::string>& usual_statuses() {
  // These four always appear, in this order, even when no row has them; absent ones keep their
  // count of 0.
  static const std::vector<std::string> statuses = {"pending", "processing", "done", "failed"};
  return statuses;
}

std::vector<StatusCount> count_by_status(SQLite::Database& db) {
  std::vector<StatusCount> counts;
  for (const std::string& status : usual_statuses()) {
    counts.push_back({status, 0});
  }
  std::vector<StatusCount> others;
  SQLite::Statement query(db, "SELECT status, count(*) FROM asset_ai GROUP BY status");
  while (query.executeStep()) {
    const Text status = text_of(query.getColumn(0));
    const std::int64_t n = query.getColumn(1).getInt64();
    // Statuses are matched by optional equality, so a NULL status never matches a usual one and
    // goes to others.
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const StatusCount& c) { return c.status == status; });
    if (it != counts.end()) {
      it->count = n;
    } else {
      others.push_back({status, n});
    }
  }
  // Named statuses in byte order, the null status last.
  std::sort(others.begin(), others.end(), [](const StatusCount& a, const StatusCount& b) {
    if (a.status.has_value() != b.status.has_value()) {
      return a.status.has_value();
    }
    return a.status < b.status;
  });
  // Unusual statuses follow the four usual ones, so the fixed order comes first.
  counts.insert(counts.end(), others.begin(), others.end());
  return counts;
}

// The conditions of the worker's job query, as fixed SQL text.
std::string eligible_condition(bool retry_failed, bool has_trash) {
  std::string sql = retry_failed ? "ai.status IN ('pending', 'processing', 'failed')"
                                 : "ai.status IN ('pending', 'processing')";
  // Only image MIME types qualify, since LIKE 'image/%' needs the "image/" prefix.
  sql += " AND a.mime_type LIKE 'image/%'";
  if (has_trash) {
    sql += " AND a.deleted_at IS NULL";
  }
  return sql;
}

void read_eligible(SQLite::Database& db, const std::string& condition, QueueStatus& out) {
  const std::string from = " FROM assets a JOIN asset_ai ai ON ai.asset_id = a.id WHERE " + condition;
  {
    SQLite::Statement count(db, "SELECT count(*)" + from);
    // count(*) always yields one row, so the column is read without checking the step.
    count.executeStep();
    out.eligible = count.getColumn(0).getInt64();
  }
  SQLite::Statement oldest(
      db, "SELECT a.id, a.original_name, ai.updated_at,"
          " (julianday('now') - julianday(ai.updated_at)) * 86400.0" +
              from + " ORDER BY ai.updated_at ASC LIMIT 1");
  if (oldest.executeStep()) {
    QueuedAsset asset;
    asset.asset_id = oldest.getColumn(0).getString();
    asset.original_name = text_of(oldest.getColumn(1));
    asset.updated_at = text_of(oldest.getColumn(2));
    // This is NULL when updated_at is NULL or not a date julianday understands, and waited_seconds
    // is then left unset.
    if (!oldest.getColumn(3).isNull()) {
      asset.waited_seconds = oldest.getColumn(3).getDouble();
    }
    out.oldest_eligible = asset;
  }
}

std::vector<FailedAsset> read_failures(SQLite::Database& db, std::int64_t limit) {
  std::vector<FailedAsset> out;
  SQLite::Statement query(db,
                          "SELECT ai.asset_id, a.original_name, ai.model_version, ai.updated_at"
                          " FROM asset_ai ai LEFT JOIN assets a ON a.id = ai.asset_id"
                          " WHERE ai.status = 'failed'"
                          " ORDER BY ai.updated_at DESC LIMIT ?");
  // SQLite treats a negative LIMIT as no limit, so a negative failure_limit lists every failure.
  query.bind(1, static_cast<std::int64_t>(limit));
  while (query.executeStep()) {
    FailedAsset failed;
    failed.asset_id = query.getColumn(0).getString();
    failed.original_name = text_of(query.getColumn(1));
    failed.model_version = text_of(query.getColumn(2));
    failed.updated_at = text_of(query.getColumn(3));
    out.push_back(std::move(failed));
  }
  return out;
}

std::int64_t count_rows(SQLite::Database& db, const std::string& table) {
  // `table` is one of the worker's fixed table names, never outside input.
  SQLite::Statement query(db, "SELECT count(*) FROM " + table);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

}  // namespace

QueueStatus read_queue_status(ReadOnlyDatabase& db, std::int64_t failure_limit) {
  require_host_tables(db.db(), db.path());
  QueueStatus out;
  out.db_path = db.path();
  out.counts = count_by_status(db.db());
  for (const StatusCount& c : out.counts) {
    // The total includes unusual and NULL statuses, not just the four usual ones.
    out.total += c.count;
  }
  out.retry_failed = env_on_switch("LORVANE_RETRY_FAILED");
  read_eligible(db.db(), eligible_condition(out.retry_failed, db.has_column("assets", "deleted_at")),
                out);
  out.recent_failures = read_failures(db.db(), failure_limit);
  out.worker_tables = db.has_worker_tables();
  // Without the worker's tables these two counts are not queried and keep their QueueStatus
  // defaults.
  if (out.worker_tables) {
    out.embedding_rows = count_rows(db.db(), "asset_embeddings");
    out.segment_rows = count_rows(db.db(), "asset_segments");
  }
  return out;
}

}  // namespace lorvane::ops
