/*
 * Writes and reads the per-asset outcome rows of `asset_failures`. `record_failure` checks that
 * the asset still exists, takes the stamp that `asset_ai` holds now, carries the run of re-queues
 * on from the asset's newest row through `requeues_before`, inserts the row and then trims the
 * asset to its newest rows. The readers first ask whether the table exists and return empty
 * results when it does not, then select with the shared column list so that `read_record` can read
 * each result by position.
 */
#include "worker/store/failure_records.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <variant>

#include "worker/common/text.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/schema_lookup.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::store {

namespace {

// The one column list used by every select and by the insert; `read_record` reads columns by
// position in this order, so both must change together.
constexpr const char* k_columns =
    "asset_id, recorded_at, outcome, reason, model_version, transient_in_row";

FailureRecord read_record(SQLite::Statement& row) {
  FailureRecord record;
  record.asset_id = row.getColumn(0).getString();
  record.recorded_at = row.getColumn(1).getString();
  record.outcome = row.getColumn(2).getString();
  record.reason = row.getColumn(3).getString();
  record.model_version = row.getColumn(4).getString();
  record.transient_in_row = row.getColumn(5).getInt64();
  return record;
}

bool asset_exists(SQLite::Database& db, const std::string& asset_id) {
  SQLite::Statement query(db, "SELECT 1 FROM assets WHERE id = ?");
  query.bind(1, asset_id);
  return query.executeStep();
}

// The stamp the outcome just wrote, as text; the clock when the asset has
// no `asset_ai` row (or the host keeps something else there).
std::string stamp_written(SQLite::Database& db, const std::string& asset_id) {
  SQLite::Statement query(db, "SELECT updated_at FROM asset_ai WHERE asset_id = ?");
  query.bind(1, asset_id);
  // A null stamp also falls back to the clock, since `recorded_at` is NOT NULL.
  if (query.executeStep() && !query.getColumn(0).isNull()) {
    return query.getColumn(0).getString();
  }
  return now_iso_utc();
}

std::optional<FailureRecord> newest_record(SQLite::Database& db, const std::string& asset_id) {
  SQLite::Statement query(db,
                          std::string("SELECT ") + k_columns +
                              " FROM asset_failures WHERE asset_id = ? ORDER BY id DESC LIMIT 1");
  query.bind(1, asset_id);
  if (!query.executeStep()) {
    return std::nullopt;
  }
  return read_record(query);
}

// The re-queues right before this outcome: the newest record's count when
// the job query found the asset exactly as that re-queue left it.
std::int64_t requeues_before(SQLite::Database& db, const Job& job) {
  const std::optional<FailureRecord> last = newest_record(db, job.asset_id);
  // The run continues only when both the newest record and the status the job query saw are
  // "pending"; a "failed" record in between starts the count again from 0.
  if (!last || last->outcome != status_text(AssetStatus::pending) ||
      job.seen.status != status_text(AssetStatus::pending)) {
    return 0;
  }
  // Only a text stamp equal to the record's `recorded_at` continues the run. Example: the last
  // record is pending with 2 and the seen stamp equals its `recorded_at`, so 2 comes back; a stamp
  // one microsecond later gives 0.
  const auto* seen_stamp = std::get_if<std::string>(&job.seen.updated_at);
  return seen_stamp != nullptr && *seen_stamp == last->recorded_at ? last->transient_in_row : 0;
}

}  // namespace

const std::vector<const char*>& failure_records_schema() {
  static const std::vector<const char*> k_schema = {
      "CREATE TABLE IF NOT EXISTS asset_failures ("
      " id INTEGER PRIMARY KEY,"
      " asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,"
      " recorded_at TEXT NOT NULL,"
      " outcome TEXT NOT NULL,"
      " reason TEXT NOT NULL,"
      " model_version TEXT NOT NULL,"
      " transient_in_row INTEGER NOT NULL DEFAULT 0)",
      "CREATE INDEX IF NOT EXISTS asset_failures_asset_idx ON asset_failures(asset_id, id)",
      "CREATE INDEX IF NOT EXISTS asset_failures_recorded_idx ON asset_failures(recorded_at)",
  };
  return k_schema;
}

std::optional<FailureRecord> record_failure(Connection& con, const Job& job, AssetStatus outcome,
                                            const std::string& reason,
                                            const std::string& model_version) {
  SQLite::Database& db = con.db();
  const std::string asset_id = job.asset_id;
  // The foreign key would refuse the row, and with it the whole record of
  // the outcome, for an asset the host deleted meanwhile.
  if (!asset_exists(db, asset_id)) {
    return std::nullopt;
  }
  FailureRecord record;
  record.asset_id = asset_id;
  record.recorded_at = stamp_written(db, asset_id);
  record.outcome = std::string(status_text(outcome));
  record.reason = clip_text(reason, k_failure_reason_max_bytes);
  record.model_version = model_version;
  const std::int64_t before = requeues_before(db, job);
  // A re-queue adds itself to the run; a failure only reports the run before it. Example: with 2
  // before, a re-queue stores 3 and a failure stores 2; with none before, 1 and 0.
  record.transient_in_row = outcome == AssetStatus::pending ? before + 1 : before;

  SQLite::Statement insert(
      db, std::string("INSERT INTO asset_failures (") + k_columns + ") VALUES (?, ?, ?, ?, ?, ?)");
  insert.bind(1, record.asset_id);
  insert.bind(2, record.recorded_at);
  insert.bind(3, record.outcome);
  insert.bind(4, record.reason);
  insert.bind(5, record.model_version);
  insert.bind(6, record.transient_in_row);
  insert.exec();

  // Runs after the insert so that the new row is among those kept; ?1 appears twice and is bound
  // once. With 5 kept, writing a sixth row removes the asset's lowest id.
  SQLite::Statement prune(
      db,
      "DELETE FROM asset_failures WHERE asset_id = ?1 AND id NOT IN"
      " (SELECT id FROM asset_failures WHERE asset_id = ?1 ORDER BY id DESC LIMIT ?2)");
  prune.bind(1, asset_id);
  prune.bind(2, static_cast<std::int64_t>(k_failure_records_kept));
  prune.exec();
  return record;
}

bool has_failure_records(SQLite::Database& db) {
  return has_table(db, std::string(k_failure_records_table));
}

std::map<std::string, FailureRecord> newest_failure_records(
    SQLite::Database& db, const std::vector<std::string>& asset_ids,
    std::optional<AssetStatus> outcome) {
  std::map<std::string, FailureRecord> out;
  // No ids or no table gives an empty map, and no statement is prepared against a table that may
  // be absent.
  if (asset_ids.empty() || !has_failure_records(db)) {
    return out;
  }
  std::string sql = std::string("SELECT ") + k_columns + " FROM asset_failures WHERE asset_id = ?";
  if (outcome) {
    sql += " AND outcome = ?";
  }
  sql += " ORDER BY id DESC LIMIT 1";
  // Prepared once and reused for each id; reset and clearBindings drop the previous id's step and
  // values. Ids with no matching row stay out of the map.
  SQLite::Statement query(db, sql);
  for (const std::string& id : asset_ids) {
    query.reset();
    query.clearBindings();
    query.bind(1, id);
    if (outcome) {
      query.bind(2, std::string(status_text(*outcome)));
    }
    if (query.executeStep()) {
      out[id] = read_record(query);
    }
  }
  query.reset();
  return out;
}

std::vector<FailureRecord> standing_requeues(SQLite::Database& db, std::int64_t limit) {
  std::vector<FailureRecord> out;
  if (!has_failure_records(db)) {
    return out;
  }
  const std::string pending(status_text(AssetStatus::pending));
  // ?1 is both the outcome and the status. The subquery keeps only each asset's newest row, so an
  // asset whose last record is a failure never shows, even if an older re-queue still matches.
  // Ties on `recorded_at` fall back to id.
  SQLite::Statement query(
      db,
      "SELECT f.asset_id, f.recorded_at, f.outcome, f.reason, f.model_version, f.transient_in_row"
      " FROM asset_failures f JOIN asset_ai ai ON ai.asset_id = f.asset_id"
      " WHERE f.outcome = ?1 AND ai.status = ?1 AND ai.updated_at = f.recorded_at"
      " AND f.id = (SELECT max(id) FROM asset_failures g WHERE g.asset_id = f.asset_id)"
      " ORDER BY f.recorded_at DESC, f.id DESC LIMIT ?2");
  query.bind(1, pending);
  query.bind(2, limit);
  while (query.executeStep()) {
    out.push_back(read_record(query));
  }
  return out;
}

// Takes the asset's newest "failed" row by highest id and tests its padded stamp against the named
// parameters; with neither bound, the condition holds for any asset that has a failed record.
std::string failed_within_sql(bool since, bool until) {
  // A whole-second stamp, 2024-05-01T12:00:00Z, gets ".000000" so that it
  // sorts with its neighbours that have a fraction.
  const std::string key =
      "(CASE WHEN length(f.recorded_at) = 20 THEN substr(f.recorded_at, 1, 19) || '.000000Z'"
      " ELSE f.recorded_at END)";
  std::string sql =
      "EXISTS (SELECT 1 FROM asset_failures f WHERE f.id = (SELECT max(g.id) FROM asset_failures g"
      " WHERE g.asset_id = ai.asset_id AND g.outcome = 'failed')";
  if (since) {
    sql += " AND " + key + " >= :failed_since";
  }
  if (until) {
    sql += " AND " + key + " < :failed_until";
  }
  return sql + ")";
}

std::string failure_time_key(const std::string& stamp) {
  // Applies the SQL CASE's padding to a bound value, so both sides compare in one form:
  // "2024-05-01T12:00:00Z" becomes "2024-05-01T12:00:00.000000Z".
  if (stamp.size() == 20 && stamp.back() == 'Z') {
    return stamp.substr(0, 19) + ".000000Z";
  }
  return stamp;
}

std::vector<FailureRecord> failure_records_of(SQLite::Database& db, const std::string& asset_id) {
  std::vector<FailureRecord> out;
  if (!has_failure_records(db)) {
    return out;
  }
  SQLite::Statement query(db, std::string("SELECT ") + k_columns +
                                  " FROM asset_failures WHERE asset_id = ? ORDER BY id DESC");
  query.bind(1, asset_id);
  while (query.executeStep()) {
    out.push_back(read_record(query));
  }
  return out;
}

}  // namespace lorvane::store
