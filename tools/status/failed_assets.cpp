/*
 * Reads the failed assets a page at a time from a read-only database. read_failed_assets checks
 * the query and the host tables, then notes whether failure records exist. The requeued list is
 * filtered and paged in memory by read_requeued. The failed list is built by failed_from_where,
 * bound by bind_failed and paged through LIMIT and OFFSET in read_failed, after which
 * attach_records adds each row's newest record. The same `records` flag must reach
 * failed_from_where and bind_failed so that the parameters written match the ones bound.
 */
#include "tools/status/failed_assets.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <limits>
#include <stdexcept>

#include "tools/common/database_requirements.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/tag_list_condition.hpp"
#include "worker/common/text.hpp"
#include "worker/store/asset_status.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

namespace {

// The failed list's FROM and WHERE, as fixed SQL text, with the named
// parameters :status, :project, :tag and :tag_lower, :failed_since and
// :reason, each only with what it narrows by.
std::string failed_from_where(ReadOnlyDatabase& db, const FailedAssetQuery& query, bool records) {
  // The inner join drops failed rows that have no assets row. LEFT JOIN keeps them, with a null
  // original_name.
  const bool library = query.scope == FailedScope::library;
  std::string sql = library ? " FROM asset_ai ai JOIN assets a ON a.id = ai.asset_id"
                            : " FROM asset_ai ai LEFT JOIN assets a ON a.id = ai.asset_id";
  sql += " WHERE ai.status = :status";
  // The trash filter applies only to the library scope and only when the assets table has the
  // trash column.
  if (library && store::has_trash_column(db.db())) {
    sql += " AND " + store::not_in_trash_sql("a");
  }
  // Under all_rows, a row without an assets row has a null a.project_id, so it drops out once
  // project is set.
  if (query.project) {
    sql += " AND a.project_id = :project";
  }
  if (query.tag) {
    sql += " AND " + holds_tag_sql("ai.tags_json", ":tag", ":tag_lower");
  }
  // Without records, both sides have spaces replaced by 'T', so a space-separated time and a
  // T-separated one compare as text.
  if (query.since) {
    sql += records ? " AND " + store::failed_within_sql(true, false)
                   : " AND replace(ai.updated_at, ' ', 'T') >= replace(:failed_since, ' ', 'T')";
  }
  // Without records no reason clause is written, and bind_failed binds no :reason either, so
  // reason narrows nothing.
  if (query.reason && records) {
    // The newest failed record, as the records module reads it.
    sql += std::string(" AND instr(lower((SELECT f.reason FROM ") + store::k_failure_records_table +
           " f WHERE f.id = (SELECT max(g.id) FROM " + store::k_failure_records_table +
           " g WHERE g.asset_id = ai.asset_id AND g.outcome = :status))), lower(:reason)) > 0";
  }
  return sql;
}

// Binds exactly the names failed_from_where wrote for the same query and `records` value.
void bind_failed(SQLite::Statement& statement, const FailedAssetQuery& query, bool records) {
  statement.bind(":status", std::string(store::status_text(store::AssetStatus::failed)));
  if (query.project) {
    statement.bind(":project", *query.project);
  }
  if (query.tag) {
    statement.bind(":tag", *query.tag);
    statement.bind(":tag_lower", to_lower(*query.tag));
  }
  if (query.since) {
    // With records, the time is converted with failure_time_key to match failed_within_sql;
    // otherwise it is bound as given.
    statement.bind(":failed_since", records ? store::failure_time_key(*query.since) : *query.since);
  }
  if (query.reason && records) {
    statement.bind(":reason", *query.reason);
  }
}

void read_failed(ReadOnlyDatabase& db, const FailedAssetQuery& query, FailedAssetPage& out) {
  const std::string from_where = failed_from_where(db, query, out.reasons_kept);
  // The count runs as its own statement, finished before the rows statement is prepared.
  if (query.count == CountTotal::yes) {
    SQLite::Statement count(db.db(), "SELECT count(*)" + from_where);
    bind_failed(count, query, out.reasons_kept);
    count.executeStep();
    out.total = count.getColumn(0).getInt64();
  }
  // With the host's index on asset_ai(status, updated_at) the rows come
  // from the index newest first; only those of one time are sorted by id.
  SQLite::Statement rows(
      db.db(), "SELECT ai.asset_id, a.original_name, ai.model_version, ai.updated_at" + from_where +
                   " ORDER BY ai.updated_at DESC, ai.asset_id LIMIT :limit OFFSET :offset");
  bind_failed(rows, query, out.reasons_kept);
  // A page of 20 asks for LIMIT 21, and the extra row only sets `more`. With no page size, or the
  // largest int64 (where +1 would overflow), LIMIT is -1, which SQLite reads as no limit.
  const bool bounded =
      query.page_size && *query.page_size < std::numeric_limits<std::int64_t>::max();
  rows.bind(":limit", bounded ? *query.page_size + 1 : std::int64_t{-1});
  rows.bind(":offset", query.offset);
  while (rows.executeStep()) {
    // With page_size 0, the first row sets `more` and nothing is kept.
    if (query.page_size && static_cast<std::int64_t>(out.failures.size()) == *query.page_size) {
      out.more = true;
      break;
    }
    FailedAsset failed;
    failed.asset_id = rows.getColumn(0).getString();
    failed.original_name = store::nullable_text(rows.getColumn(1));
    failed.model_version = store::nullable_text(rows.getColumn(2));
    failed.updated_at = store::nullable_text(rows.getColumn(3));
    out.failures.push_back(std::move(failed));
  }
}

// Each row's newest "failed" record: its reason, time and the re-queues
// before it.
void attach_records(ReadOnlyDatabase& db, std::vector<FailedAsset>& failures) {
  std::vector<std::string> ids;
  for (const FailedAsset& failed : failures) {
    ids.push_back(failed.asset_id);
  }
  // One lookup covers every row. A row without a record keeps an empty reason, recorded_at and
  // transient_in_row.
  const auto records = store::newest_failure_records(db.db(), ids, store::AssetStatus::failed);
  for (FailedAsset& failed : failures) {
    if (const auto it = records.find(failed.asset_id); it != records.end()) {
      failed.reason = it->second.reason;
      failed.recorded_at = it->second.recorded_at;
      failed.transient_in_row = it->second.transient_in_row;
    }
  }
}

void read_requeued(ReadOnlyDatabase& db, const FailedAssetQuery& query, FailedAssetPage& out) {
  std::vector<store::FailureRecord> kept;
  // Filtering happens in memory over at most requeues_window standing re-queues, so total counts
  // only those kept.
  for (store::FailureRecord& r : store::standing_requeues(db.db(), query.requeues_window)) {
    if (query.since &&
        store::failure_time_key(r.recorded_at) < store::failure_time_key(*query.since)) {
      continue;
    }
    // Case-insensitive substring match: "Timeout" keeps a reason holding "timeout".
    if (query.reason &&
        ascii_lower(r.reason).find(ascii_lower(*query.reason)) == std::string::npos) {
      continue;
    }
    kept.push_back(std::move(r));
  }
  if (query.count == CountTotal::yes) {
    out.total = static_cast<std::int64_t>(kept.size());
  }
  const auto first = static_cast<std::size_t>(query.offset);
  std::size_t end = kept.size();
  // With 25 kept, offset 10 and page 10, end is 20 and `more` is set. With page 15, 25 is not
  // below 25, so `more` stays false. An offset past the end gives an empty page.
  if (query.page_size && first + static_cast<std::size_t>(*query.page_size) < end) {
    end = first + static_cast<std::size_t>(*query.page_size);
    out.more = true;
  }
  // Prepared once and reset before each bind. An id with no assets row leaves original_name empty.
  SQLite::Statement name(db.db(), "SELECT original_name FROM assets WHERE id = ?");
  for (std::size_t i = first; i < end; ++i) {
    store::FailureRecord& r = kept[i];
    FailedAsset asset;
    asset.asset_id = r.asset_id;
    name.reset();
    name.bind(1, r.asset_id);
    if (name.executeStep()) {
      asset.original_name = store::nullable_text(name.getColumn(0));
    }
    asset.model_version = r.model_version;
    // updated_at copies the time before recorded_at takes it by move; reversing these two lines
    // would leave updated_at empty.
    asset.updated_at = r.recorded_at;
    asset.recorded_at = std::move(r.recorded_at);
    asset.reason = std::move(r.reason);
    asset.transient_in_row = r.transient_in_row;
    out.failures.push_back(std::move(asset));
  }
  name.reset();
}

}  // namespace

FailedAssetPage read_failed_assets(ReadOnlyDatabase& db, const FailedAssetQuery& query) {
  // The requeued list accepts only since and reason, so any scope, project or tag is rejected
  // before the database is touched.
  if (query.list == FailedList::requeued &&
      (query.scope != FailedScope::all_rows || query.project || query.tag)) {
    throw std::invalid_argument("the re-queued list is narrowed by time and reason only");
  }
  if (query.offset < 0 || (query.page_size && *query.page_size < 0)) {
    throw std::invalid_argument("a page of failed assets starts at 0 and holds 0 rows or more");
  }
  require_host_tables(db.db(), db.path());
  FailedAssetPage out;
  out.reasons_kept = store::has_failure_records(db.db());
  if (query.list == FailedList::requeued) {
    // Without records, the requeued list stays empty with total 0.
    if (out.reasons_kept) {
      read_requeued(db, query, out);
    }
    return out;
  }
  read_failed(db, query, out);
  if (out.reasons_kept) {
    attach_records(db, out.failures);
  }
  return out;
}

std::vector<store::FailureRecord> failure_history(ReadOnlyDatabase& db,
                                                  const std::string& asset_id) {
  require_host_tables(db.db(), db.path());
  return store::failure_records_of(db.db(), asset_id);
}

}  // namespace lorvane::ops
