/*
 * Fills in caption embeddings for done assets in batches, beside running workers.
 * backfill_embeddings counts the candidates once, then loops. read_batch pages through the
 * candidates by asset id, and encode_batch gives each PendingCaption an embedding or a listed
 * failure. write_batch stores only the rows whose caption is unchanged, in one immediate
 * transaction. The candidate SQL and its bindings come from candidates_sql and bind_values, shared
 * by the counts, the batch reads and the overview's sampled test, so all of them see the same set.
 */
#include "tools/reembed/embedding_backfill.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <exception>
#include <optional>
#include <stdexcept>

#include "tools/common/readonly_database.hpp"
#include "tools/common/row_sample.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/enrich/embedding_blob.hpp"
#include "worker/store/asset_status.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::ops {

namespace {

struct PendingCaption {
  std::string asset_id;
  std::string caption;
  std::optional<enrich::CaptionEmbedding> embedding;  // nothing when encoding failed
};

// The candidates' FROM and WHERE, as fixed SQL text; `:done` is bound, and
// `:model` for the missing scope.
std::string candidates_sql(BackfillScope scope) {
  // The join with assets keeps only asset_ai rows whose asset still exists.
  std::string sql =
      " FROM asset_ai ai JOIN assets a ON a.id = ai.asset_id"
      " WHERE ai.status = :done AND ai.caption IS NOT NULL AND ai.caption <> ''";
  // Only the missing scope excludes assets that already have a usable row for the model, so the
  // all scope re-embeds every captioned done asset.
  if (scope == BackfillScope::missing) {
    sql +=
        " AND NOT EXISTS (SELECT 1 FROM asset_embeddings e WHERE e.asset_id = ai.asset_id"
        " AND e.model = :model AND " +
        enrich::usable_embedding_row_sql("e") + ")";
  }
  return sql;
}

// Must match candidates_sql: :model is bound only in the missing scope, the only one whose text
// contains it.
void bind_values(SQLite::Statement& statement, BackfillScope scope, const std::string& model_name) {
  statement.bind(":done", std::string(store::status_text(store::AssetStatus::done)));
  if (scope == BackfillScope::missing) {
    statement.bind(":model", model_name);
  }
}

// The next candidates after `after` (from the first when nothing), in asset
// id order.
std::vector<PendingCaption> read_batch(SQLite::Database& db, const BackfillOptions& options,
                                       const std::string& model_name,
                                       const std::optional<std::string>& after) {
  // Keyset paging: each batch starts after the last asset id of the batch before, so rows written
  // meanwhile do not shift the pages. On the first call :after stays unbound, which SQLite reads
  // as NULL, so the condition passes every row.
  SQLite::Statement query(db, "SELECT ai.asset_id, ai.caption" + candidates_sql(options.scope) +
                                  " AND (:after IS NULL OR ai.asset_id > :after)"
                                  " ORDER BY ai.asset_id LIMIT :limit");
  bind_values(query, options.scope, model_name);
  if (after) {
    query.bind(":after", *after);
  }
  query.bind(":limit", static_cast<std::int64_t>(options.batch_size));
  std::vector<PendingCaption> out;
  while (query.executeStep()) {
    out.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(), std::nullopt});
  }
  return out;
}

// Puts `results` on the `count` captions of `batch` from `first` on.
void take_results(std::vector<PendingCaption>& batch, std::size_t first, std::size_t count,
                  std::vector<enrich::CaptionEmbeddingResult> results, BackfillCounts& counts) {
  // Results are matched to captions by position, so exactly one result per caption is required.
  if (results.size() != count) {
    throw std::logic_error("the encoder gave " + std::to_string(results.size()) + " results for " +
                           std::to_string(count) + " captions");
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    PendingCaption& item = batch[first + i];
    if (results[i].embedding) {
      item.embedding = std::move(results[i].embedding);
    } else {
      counts.failures.push_back({item.asset_id, results[i].error});
    }
  }
}

void encode_batch(std::vector<PendingCaption>& batch, const BatchEncoder& encode,
                  BackfillCounts& counts) {
  std::vector<std::string> captions;
  captions.reserve(batch.size());
  for (const PendingCaption& item : batch) {
    captions.push_back(item.caption);
  }
  std::vector<enrich::CaptionEmbeddingResult> results;
  try {
    results = encode(captions);
  } catch (const std::exception&) {
    // Each caption alone: the one that fails the batch is listed, the others
    // go on.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        // The same encoder on one caption at a time; a throw, or a wrong result count raised as
        // logic_error, is listed against that caption only.
        take_results(batch, i, 1, encode({batch[i].caption}), counts);
      } catch (const std::exception& e) {
        counts.failures.push_back({batch[i].asset_id, e.what()});
      }
    }
    return;
  }
  take_results(batch, 0, batch.size(), std::move(results), counts);
}

bool still_done_with(SQLite::Statement& check, const PendingCaption& item) {
  check.bind(1, item.asset_id);
  // A missing row, a status other than done, or a NULL caption all count as changed.
  const bool same = check.executeStep() && !check.getColumn(0).isNull() &&
                    check.getColumn(0).getString() == item.caption;
  // Reset lets the same statement run again for the next asset; the status bound at index 2 stays
  // bound across resets.
  check.reset();
  return same;
}

// Writes the encoded rows of `batch` in one transaction; the counts change
// only once it has committed.
void write_batch(store::Connection& con, const std::vector<PendingCaption>& batch,
                 BackfillCounts& counts) {
  std::int64_t written = 0;
  std::int64_t changed = 0;
  // Taken before the checks, so the caption comparison and the upsert see the same state with no
  // other writer in between.
  store::Transaction transaction(con, store::TransactionStart::immediate);
  SQLite::Statement check(con.db(),
                          "SELECT ai.caption FROM asset_ai ai JOIN assets a ON a.id = ai.asset_id"
                          " WHERE ai.asset_id = ? AND ai.status = ?");
  check.bind(2, std::string(store::status_text(store::AssetStatus::done)));
  for (const PendingCaption& item : batch) {
    // Captions that failed to encode are already listed in failures; they are neither written nor
    // counted here.
    if (!item.embedding) {
      continue;
    }
    if (!still_done_with(check, item)) {
      ++changed;
      continue;
    }
    store::upsert_embedding_row(con, item.asset_id, item.embedding->model, item.embedding->dim,
                                item.embedding->blob);
    ++written;
  }
  transaction.commit();
  counts.written += written;
  counts.changed_meanwhile += changed;
}

}  // namespace

std::int64_t count_candidates(SQLite::Database& db, BackfillScope scope,
                              const std::string& model_name) {
  SQLite::Statement count(db, "SELECT count(*)" + candidates_sql(scope));
  bind_values(count, scope, model_name);
  count.executeStep();
  return count.getColumn(0).getInt64();
}

BackfillCounts backfill_embeddings(store::Connection& con, const std::string& model_name,
                                   const CaptionEncoder& encode, const BackfillOptions& options,
                                   const ProgressCallback& on_progress) {
  // Adapts a per-caption encoder to the batch form: a throw becomes that caption's error, so this
  // encoder never fails a whole batch.
  const BatchEncoder one_at_a_time = [&](const std::vector<std::string>& captions) {
    std::vector<enrich::CaptionEmbeddingResult> out;
    out.reserve(captions.size());
    for (const std::string& caption : captions) {
      enrich::CaptionEmbeddingResult result;
      try {
        result.embedding = encode(caption);
      } catch (const std::exception& e) {
        result.error = e.what();
      }
      out.push_back(std::move(result));
    }
    return out;
  };
  return backfill_embeddings(con, model_name, one_at_a_time, options, on_progress);
}

BackfillCounts backfill_embeddings(store::Connection& con, const std::string& model_name,
                                   const BatchEncoder& encode, const BackfillOptions& options,
                                   const ProgressCallback& on_progress) {
  // Interrupts are noticed between batches, never inside one.
  set_interrupt_waker(nullptr, nullptr);
  BackfillCounts counts;
  // Counted once, up front; the total passed to on_progress does not follow later changes.
  counts.candidates = count_candidates(con.db(), options.scope, model_name);
  std::int64_t done = 0;
  std::optional<std::string> after;
  while (true) {
    if (interrupt_requested()) {
      counts.interrupted = true;
      break;
    }
    std::vector<PendingCaption> batch = read_batch(con.db(), options, model_name, after);
    if (batch.empty()) {
      break;
    }
    // Set before encoding, so the next read moves past this batch whatever happens to its rows.
    after = batch.back().asset_id;
    encode_batch(batch, encode, counts);
    try {
      write_batch(con, batch, counts);
    } catch (const std::exception&) {
      // Without a pending interrupt, the failure goes to the caller.
      if (!interrupt_requested()) {
        throw;
      }
      // A lock wait ended by the interrupt: this batch is not written.
      counts.interrupted = true;
      break;
    }
    // Progress counts every caption read, including failures and rows changed meanwhile, so done
    // reaches the candidates when the set did not change.
    done += static_cast<std::int64_t>(batch.size());
    on_progress(done, counts.candidates);
  }
  return counts;
}

std::int64_t count_candidates(ReadOnlyDatabase& db, BackfillScope scope,
                              const std::string& model_name) {
  return count_candidates(db.db(), scope, model_name);
}

CandidateCount count_candidates_for_overview(ReadOnlyDatabase& db, BackfillScope scope,
                                             const std::string& model_name) {
  // Counting done rows alone is cheap next to the full join, and it decides whether an estimate is
  // needed.
  SQLite::Statement done(db.db(), "SELECT count(*) FROM asset_ai WHERE status = ?");
  done.bind(1, std::string(store::status_text(store::AssetStatus::done)));
  done.executeStep();
  if (done.getColumn(0).getInt64() > k_exact_count_limit) {
    RowSample sample(db.db());
    // When the sample yields no rows, the exact count below is used instead.
    if (const auto& rows = sample.rows()) {
      SQLite::Statement total(db.db(), "SELECT count(*) FROM asset_ai");
      total.executeStep();
      // Tests one sampled rowid at a time against the candidate conditions, with the whole table's
      // row count passed to estimate_from_sample.
      SQLite::Statement passes(db.db(),
                               "SELECT 1" + candidates_sql(scope) + " AND ai.rowid = :rowid");
      bind_values(passes, scope, model_name);
      return {estimate_from_sample(passes, passes.getIndex(":rowid"), *rows,
                                   total.getColumn(0).getInt64()),
              true};
    }
  }
  return {count_candidates(db.db(), scope, model_name), false};
}

void make_worker_tables(store::Connection& con) { store::create_owned_tables(con); }

}  // namespace lorvane::ops
