#include "tools/status/queue_status.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "tools/common/database_requirements.hpp"
#include "tools/common/queue_lookup.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/row_sample.hpp"
#include "tools/common/tag_list_condition.hpp"
#include "worker/store/asset_status.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/host_names.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

namespace {

// The rows by status: one count per status, which an index of the host's
// on asset_ai(status, ...) serves from its own pages (a covering scan, no
// row of the table read).
std::vector<StatusCount> count_by_status(SQLite::Database& db) {
  std::vector<StatusCount> counts;
  for (const store::AssetStatus status : store::k_asset_statuses) {
    counts.push_back({std::string(store::status_text(status)), 0});
  }
  std::vector<StatusCount> others;
  SQLite::Statement query(db, "SELECT status, count(*) FROM asset_ai GROUP BY status");
  while (query.executeStep()) {
    const Text status = store::nullable_text(query.getColumn(0));
    const std::int64_t n = query.getColumn(1).getInt64();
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

// The done rows whose tag list is empty (the same rule as the re-queue
// tool's --done-without-tags). Each done row's tags are read: through the
// status index when the done rows are a small part of the table, else in
// one pass over the table in its own order, which at a library's usual
// shape (most rows done or waiting) costs less than a look-up per row.
struct Counted {
  std::int64_t count = 0;
  bool estimated = false;
};

Counted count_done_without_tags(SQLite::Database& db, ops::RowSample& sampled, std::int64_t done,
                                std::int64_t total) {
  if (done == 0) {
    return {};
  }
  const bool few = done * 8 <= total;
  if (!few && done > k_exact_count_limit) {
    if (const auto& sample = sampled.rows()) {
      SQLite::Statement passes(db, "SELECT 1 FROM asset_ai WHERE status = ? AND " +
                                       empty_tag_list_sql("tags_json") + " AND rowid = ?");
      passes.bind(1, std::string(store::status_text(store::AssetStatus::done)));
      return {estimate_from_sample(passes, 2, *sample, total), true};
    }
  }
  SQLite::Statement query(db, std::string("SELECT count(*) FROM asset_ai") +
                                  (few ? "" : " NOT INDEXED") + " WHERE status = ? AND " +
                                  empty_tag_list_sql("tags_json"));
  query.bind(1, std::string(store::status_text(store::AssetStatus::done)));
  query.executeStep();
  return {query.getColumn(0).getInt64(), false};
}

void bind_texts(SQLite::Statement& statement, const std::vector<std::string>& values) {
  int index = 1;
  for (const std::string& value : values) {
    statement.bind(index++, value);
  }
}

// The rows whose status an eligible asset can have.
std::int64_t waiting_rows(const QueueStatus& status, const store::Eligibility& eligibility) {
  const std::vector<std::string> statuses = eligible_statuses(eligibility);
  std::int64_t waiting = 0;
  for (const StatusCount& c : status.counts) {
    if (c.status && std::find(statuses.begin(), statuses.end(), *c.status) != statuses.end()) {
      waiting += c.count;
    }
  }
  return waiting;
}

// Whether they are a large part of all rows.
bool waiting_rows_many(const QueueStatus& status, const store::Eligibility& eligibility) {
  return waiting_rows(status, eligibility) * 8 > status.total;
}

// The eligible rows are counted by joining each waiting row with its
// asset. When they are a large part of the table, the table is read in its
// own order rather than through the status index, which would look each
// row up again for its asset id (some 0.7 s instead of 1.1 s at a million
// rows, half of them waiting).
std::string count_from(const std::string& from, bool many) {
  const std::string joined = " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id";
  if (!many || from.compare(0, joined.size(), joined) != 0) {
    return from;
  }
  return " FROM asset_ai AS ai NOT INDEXED CROSS JOIN assets AS a ON ai.asset_id = a.id" +
         from.substr(joined.size());
}

// The worker's own rule (the store's eligibility): how many assets it would
// take, and which one first.
//
// The count joins each waiting row with its asset (the exceptions, images
// in the trash or other media, are known only there). The first asset is
// the oldest of one ordered look-up per status: each adds "ai.status = ?"
// to the rule, so an index on asset_ai(status, updated_at) hands its rows
// over oldest first and the look-up stops at the first that passes, where
// one look-up over all the statuses would sort every waiting row.
void read_eligible(SQLite::Database& db, ops::RowSample& sampled,
                   const store::Eligibility& eligibility, store::TrashFilter filter,
                   QueueStatus& out) {
  const std::string from = store::eligible_from_where(eligibility, filter);
  const std::vector<std::string> values = store::eligible_values(eligibility);
  const std::optional<std::vector<std::int64_t>> none;
  const auto& sample = waiting_rows(out, eligibility) > k_exact_count_limit ? sampled.rows() : none;
  if (sample) {
    SQLite::Statement passes(db, "SELECT 1" + from + " AND ai.rowid = ?");
    bind_texts(passes, values);
    out.eligible =
        estimate_from_sample(passes, static_cast<int>(values.size()) + 1, *sample, out.total);
    out.eligible_estimated = true;
  } else {
    SQLite::Statement count(
        db, "SELECT count(*)" + count_from(from, waiting_rows_many(out, eligibility)));
    bind_texts(count, values);
    count.executeStep();
    out.eligible = count.getColumn(0).getInt64();
  }
  if (out.eligible == 0) {
    return;
  }
  const QueueLookup lookup = oldest_eligible_lookup(
      "a.id AS id, a.original_name AS original_name, ai.updated_at AS updated_at,"
      " (julianday('now') - julianday(ai.updated_at)) * 86400.0 AS waited",
      eligibility, filter);
  SQLite::Statement oldest(db, lookup.sql);
  bind_texts(oldest, lookup.values);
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

// The newest standing re-queues, at most `limit`, as the status lists them.
std::vector<RequeuedAsset> read_requeues(ReadOnlyDatabase& db, std::int64_t limit) {
  FailedAssetQuery query;
  query.list = FailedList::requeued;
  query.page_size = limit;
  query.requeues_window = limit;
  std::vector<RequeuedAsset> out;
  for (FailedAsset& failed : read_failed_assets(db, query).failures) {
    RequeuedAsset asset;
    asset.asset_id = std::move(failed.asset_id);
    asset.original_name = std::move(failed.original_name);
    asset.recorded_at = failed.recorded_at.value_or("");
    asset.reason = failed.reason.value_or("");
    asset.model_version = failed.model_version.value_or("");
    asset.transient_in_row = failed.transient_in_row.value_or(0);
    out.push_back(std::move(asset));
  }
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
  out.counts = count_by_status(db.db());
  std::int64_t done = 0;
  for (const StatusCount& c : out.counts) {
    out.total += c.count;
    if (c.status == store::status_text(store::AssetStatus::done)) {
      done = c.count;
    }
  }
  ops::RowSample sampled(db.db());
  const Counted without_tags = count_done_without_tags(db.db(), sampled, done, out.total);
  out.done_without_tags = without_tags.count;
  out.done_without_tags_estimated = without_tags.estimated;
  out.retry_failed = eligibility.retry_failed == store::RetryFailed::yes;
  const store::TrashFilter trash = store::trash_filter(db.db());
  read_eligible(db.db(), sampled, eligibility, trash, out);
  FailedAssetQuery failed;
  failed.page_size = failure_limit;
  out.recent_failures = read_failed_assets(db, failed).failures;
  out.recent_requeues = read_requeues(db, failure_limit);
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
  out.pause = read_pause(db);
  return out;
}

std::optional<store::PauseState> read_pause(ReadOnlyDatabase& db) {
  return store::read_pause(db.db());
}

}  // namespace lorvane::ops
