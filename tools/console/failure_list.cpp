#include "tools/console/failure_list.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "tools/common/database_requirements.hpp"
#include "tools/common/readonly_database.hpp"
#include "worker/common/text.hpp"
#include "worker/store/asset_status.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::console {

namespace {

// The failed assets' FROM and WHERE, as fixed SQL text, with the named
// parameters :status, :failed_since (with `since`) and :reason (with
// `reason`).
std::string failed_assets_sql(const FailureFilter& filter, bool records) {
  std::string sql =
      " FROM asset_ai ai LEFT JOIN assets a ON a.id = ai.asset_id WHERE ai.status = :status";
  if (filter.since) {
    sql += records ? " AND " + store::failed_within_sql(true, false)
                   : " AND replace(ai.updated_at, ' ', 'T') >= replace(:failed_since, ' ', 'T')";
  }
  if (filter.reason && records) {
    // The newest failed record, as the records module reads it.
    sql += std::string(" AND instr(lower((SELECT f.reason FROM ") + store::k_failure_records_table +
           " f WHERE f.id = (SELECT max(g.id) FROM " + store::k_failure_records_table +
           " g WHERE g.asset_id = ai.asset_id AND g.outcome = :status))), lower(:reason)) > 0";
  }
  return sql;
}

void bind_filter(SQLite::Statement& query, const FailureFilter& filter, bool records) {
  query.bind(":status", std::string(store::status_text(store::AssetStatus::failed)));
  if (filter.since) {
    query.bind(":failed_since", records ? store::failure_time_key(*filter.since) : *filter.since);
  }
  if (filter.reason && records) {
    query.bind(":reason", *filter.reason);
  }
}

void read_failed(SQLite::Database& db, const FailureFilter& filter, FailurePage& out) {
  const std::string where = failed_assets_sql(filter, out.reasons_kept);
  {
    SQLite::Statement count(db, "SELECT count(*)" + where);
    bind_filter(count, filter, out.reasons_kept);
    count.executeStep();
    out.total = count.getColumn(0).getInt64();
  }
  SQLite::Statement query(db,
                          "SELECT ai.asset_id, a.original_name, ai.model_version, ai.updated_at" + where +
                              " ORDER BY ai.updated_at DESC, ai.asset_id LIMIT :limit OFFSET :offset");
  bind_filter(query, filter, out.reasons_kept);
  query.bind(":limit", k_failures_per_page + 1);
  query.bind(":offset", filter.page * k_failures_per_page);
  while (query.executeStep()) {
    if (static_cast<std::int64_t>(out.failures.size()) == k_failures_per_page) {
      out.more = true;
      break;
    }
    ops::FailedAsset failed;
    failed.asset_id = query.getColumn(0).getString();
    failed.original_name = store::nullable_text(query.getColumn(1));
    failed.model_version = store::nullable_text(query.getColumn(2));
    failed.updated_at = store::nullable_text(query.getColumn(3));
    out.failures.push_back(std::move(failed));
  }
}

void attach_records(SQLite::Database& db, FailurePage& out) {
  std::vector<std::string> ids;
  for (const ops::FailedAsset& f : out.failures) {
    ids.push_back(f.asset_id);
  }
  const auto records = store::newest_failure_records(db, ids, store::AssetStatus::failed);
  for (ops::FailedAsset& f : out.failures) {
    if (const auto it = records.find(f.asset_id); it != records.end()) {
      f.reason = it->second.reason;
      f.recorded_at = it->second.recorded_at;
      f.transient_in_row = it->second.transient_in_row;
    }
  }
}

void read_requeued(SQLite::Database& db, const FailureFilter& filter, FailurePage& out) {
  std::vector<ops::FailedAsset> kept;
  SQLite::Statement name(db, "SELECT original_name FROM assets WHERE id = ?");
  for (store::FailureRecord& r : store::standing_requeues(db, k_requeues_listed)) {
    if (filter.since && store::failure_time_key(r.recorded_at) < store::failure_time_key(*filter.since)) {
      continue;
    }
    if (filter.reason && ascii_lower(r.reason).find(ascii_lower(*filter.reason)) == std::string::npos) {
      continue;
    }
    ops::FailedAsset asset;
    asset.asset_id = r.asset_id;
    name.reset();
    name.bind(1, r.asset_id);
    if (name.executeStep()) {
      asset.original_name = store::nullable_text(name.getColumn(0));
    }
    asset.model_version = r.model_version;
    asset.updated_at = r.recorded_at;
    asset.recorded_at = r.recorded_at;
    asset.reason = r.reason;
    asset.transient_in_row = r.transient_in_row;
    kept.push_back(std::move(asset));
  }
  out.total = static_cast<std::int64_t>(kept.size());
  const auto first = static_cast<std::size_t>(filter.page * k_failures_per_page);
  for (std::size_t i = first; i < kept.size() && out.failures.size() < static_cast<std::size_t>(k_failures_per_page); ++i) {
    out.failures.push_back(std::move(kept[i]));
  }
  out.more = first + out.failures.size() < kept.size();
}

}  // namespace

FailurePage read_failure_page(ops::ReadOnlyDatabase& db, const FailureFilter& filter) {
  ops::require_host_tables(db.db(), db.path());
  FailurePage out;
  out.reasons_kept = store::has_failure_records(db.db());
  if (filter.kind == FailureKind::requeued) {
    if (out.reasons_kept) {
      read_requeued(db.db(), filter, out);
    }
    return out;
  }
  read_failed(db.db(), filter, out);
  if (out.reasons_kept) {
    attach_records(db.db(), out);
  }
  return out;
}

}  // namespace lorvane::console
