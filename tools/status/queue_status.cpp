#include "tools/status/queue_status.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "tools/common/database_requirements.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/tag_list_condition.hpp"
#include "worker/store/asset_status.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/host_names.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

namespace {

// The rows by status and, in the same scan, the done ones whose tag list is
// empty (the same rule as the re-queue tool's --done-without-tags).
std::vector<StatusCount> count_by_status(SQLite::Database& db, std::int64_t& done_without_tags) {
  std::vector<StatusCount> counts;
  for (const store::AssetStatus status : store::k_asset_statuses) {
    counts.push_back({std::string(store::status_text(status)), 0});
  }
  std::vector<StatusCount> others;
  const std::string done(store::status_text(store::AssetStatus::done));
  done_without_tags = 0;
  SQLite::Statement query(db, "SELECT status, count(*), sum(CASE WHEN " + empty_tag_list_sql("tags_json") +
                                  " THEN 1 ELSE 0 END) FROM asset_ai GROUP BY status");
  while (query.executeStep()) {
    const Text status = store::nullable_text(query.getColumn(0));
    const std::int64_t n = query.getColumn(1).getInt64();
    if (status == done) {
      done_without_tags = query.getColumn(2).getInt64();
    }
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
  counts.insert(counts.end(), others.begin(), others.end());
  return counts;
}

void bind_texts(SQLite::Statement& statement, const std::vector<std::string>& values) {
  int index = 1;
  for (const std::string& value : values) {
    statement.bind(index++, value);
  }
}

// The worker's own rule (the store's eligibility): how many assets it would
// take, and which one first.
void read_eligible(SQLite::Database& db, const store::Eligibility& eligibility,
                   store::TrashFilter filter, QueueStatus& out) {
  const std::string from = store::eligible_from_where(eligibility, filter);
  const std::vector<std::string> values = store::eligible_values(eligibility);
  {
    SQLite::Statement count(db, "SELECT count(*)" + from);
    bind_texts(count, values);
    count.executeStep();
    out.eligible = count.getColumn(0).getInt64();
  }
  SQLite::Statement oldest(
      db, "SELECT a.id, a.original_name, ai.updated_at,"
          " (julianday('now') - julianday(ai.updated_at)) * 86400.0" +
              from + store::k_queue_order + " LIMIT 1");
  bind_texts(oldest, values);
  if (oldest.executeStep()) {
    QueuedAsset asset;
    asset.asset_id = oldest.getColumn(0).getString();
    asset.original_name = store::nullable_text(oldest.getColumn(1));
    asset.updated_at = store::nullable_text(oldest.getColumn(2));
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
                          " WHERE ai.status = ?"
                          " ORDER BY ai.updated_at DESC LIMIT ?");
  query.bind(1, std::string(store::status_text(store::AssetStatus::failed)));
  query.bind(2, static_cast<std::int64_t>(limit));
  while (query.executeStep()) {
    FailedAsset failed;
    failed.asset_id = query.getColumn(0).getString();
    failed.original_name = store::nullable_text(query.getColumn(1));
    failed.model_version = store::nullable_text(query.getColumn(2));
    failed.updated_at = store::nullable_text(query.getColumn(3));
    out.push_back(std::move(failed));
  }
  return out;
}

// The reasons the worker recorded with each failure.
void attach_recorded_reasons(SQLite::Database& db, std::vector<FailedAsset>& failures) {
  std::vector<std::string> ids;
  for (const FailedAsset& failed : failures) {
    ids.push_back(failed.asset_id);
  }
  const auto records = store::newest_failure_records(db, ids, store::AssetStatus::failed);
  for (FailedAsset& failed : failures) {
    if (auto it = records.find(failed.asset_id); it != records.end()) {
      failed.reason = it->second.reason;
      failed.recorded_at = it->second.recorded_at;
      failed.transient_in_row = it->second.transient_in_row;
    }
  }
}

std::vector<RequeuedAsset> read_requeues(SQLite::Database& db, std::int64_t limit) {
  std::vector<RequeuedAsset> out;
  SQLite::Statement name(db, "SELECT original_name FROM assets WHERE id = ?");
  for (store::FailureRecord& record : store::standing_requeues(db, limit)) {
    RequeuedAsset asset;
    asset.asset_id = record.asset_id;
    name.reset();
    name.bind(1, record.asset_id);
    if (name.executeStep()) {
      asset.original_name = store::nullable_text(name.getColumn(0));
    }
    asset.recorded_at = std::move(record.recorded_at);
    asset.reason = std::move(record.reason);
    asset.model_version = std::move(record.model_version);
    asset.transient_in_row = record.transient_in_row;
    out.push_back(std::move(asset));
  }
  name.reset();
  return out;
}

std::vector<ClaimedAsset> read_processing(SQLite::Database& db) {
  std::vector<ClaimedAsset> out;
  SQLite::Statement query(db,
                          "SELECT ai.asset_id, a.original_name, ai.updated_at,"
                          " (julianday('now') - julianday(ai.updated_at)) * 86400.0"
                          " FROM asset_ai ai LEFT JOIN assets a ON a.id = ai.asset_id"
                          " WHERE ai.status = ? ORDER BY ai.updated_at ASC LIMIT ?");
  query.bind(1, std::string(store::status_text(store::AssetStatus::processing)));
  query.bind(2, k_processing_listed);
  while (query.executeStep()) {
    ClaimedAsset asset;
    asset.asset_id = query.getColumn(0).getString();
    asset.original_name = store::nullable_text(query.getColumn(1));
    asset.updated_at = store::nullable_text(query.getColumn(2));
    if (!query.getColumn(3).isNull()) {
      asset.waited_seconds = query.getColumn(3).getDouble();
    }
    out.push_back(std::move(asset));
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

QueueStatus read_queue_status(ReadOnlyDatabase& db, std::int64_t failure_limit,
                              const store::Eligibility& eligibility) {
  require_host_tables(db.db(), db.path());
  QueueStatus out;
  out.db_path = db.path();
  out.counts = count_by_status(db.db(), out.done_without_tags);
  for (const StatusCount& c : out.counts) {
    out.total += c.count;
  }
  out.retry_failed = eligibility.retry_failed == store::RetryFailed::yes;
  const store::TrashFilter trash = store::trash_filter(db.db());
  read_eligible(db.db(), eligibility, trash, out);
  out.recent_failures = read_failures(db.db(), failure_limit);
  attach_recorded_reasons(db.db(), out.recent_failures);
  out.recent_requeues = read_requeues(db.db(), failure_limit);
  std::vector<std::string> listed;
  if (out.oldest_eligible) {
    listed.push_back(out.oldest_eligible->asset_id);
  }
  for (const FailedAsset& f : out.recent_failures) {
    listed.push_back(f.asset_id);
  }
  for (const RequeuedAsset& r : out.recent_requeues) {
    listed.push_back(r.asset_id);
  }
  for (auto& [id, name] : store::kept_host_names(db.db(), listed)) {
    out.host_names[id] = name;
  }
  out.processing = read_processing(db.db());
  out.worker_tables = db.has_worker_tables();
  if (out.worker_tables) {
    out.embedding_rows = count_rows(db.db(), "asset_embeddings");
    out.segment_rows = count_rows(db.db(), "asset_segments");
  }
  return out;
}

QueueStatus read_status(ReadOnlyDatabase& db, std::int64_t failure_limit,
                        const SettingsSource& settings, std::int64_t now) {
  WorkerRoll workers = read_workers(db.path());
  store::Eligibility eligibility = store::read_eligibility(settings);
  eligibility.held = held_assets(workers);
  if (db.has_table(store::k_claim_table)) {
    eligibility.claim_records = store::ClaimRecords::present;
  }
  QueueStatus out = read_queue_status(db, failure_limit, eligibility);
  out.workers = std::move(workers);
  out.read_at = now;
  return out;
}

}  // namespace lorvane::ops
