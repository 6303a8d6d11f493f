// Caption embeddings of the current model for the done assets, written in
// short batches beside a running worker and host.
//
// `backfill_embeddings(con, model_name, encode, options, on_progress)`:
// the candidates are the assets with an `assets` row whose `asset_ai`
// status is "done" and whose caption is neither null nor empty; with
// BackfillScope::missing only those without a usable embedding row of
// `model_name` (its `model` equal to it, `dim` above 0 and a blob of 4 x dim
// bytes). It counts them, then walks them in asset id order, `batch_size` at
// a time: reads the batch (the statement finished before anything else),
// encodes its captions together with `encode` with no transaction open
// (when the batch as a whole fails, each caption alone, so that the failure
// is put on the caption that causes it), and writes
// the batch in one short transaction ("BEGIN IMMEDIATE" to "COMMIT") with
// the store's upsert_embedding_row. A row is written only when its asset is
// still done with the caption that was encoded; otherwise the worker or the
// host changed it meanwhile and it is counted as such. After each batch
// `on_progress(done, total)` is called.
//
// Interrupts: from the call on, an interrupt no longer cuts statements short
// (it would roll a batch back): it is noticed between batches, so the batch
// in hand is encoded and written whole before the run stops with
// `interrupted` set. A lock wait that the interrupt ends rolls that batch
// back whole and stops the run the same way.
//
// A caption that `encode` fails on is listed with the failure's text and
// the others go on. A statement failure propagates with the database's
// message after the open batch is rolled back; batches already committed
// stay. Needs the worker's `asset_embeddings` table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "worker/enrich/caption_embedding.hpp"
#include "worker/store/connection.hpp"

namespace SQLite {
class Database;
}

namespace lorvane::ops {

class ReadOnlyDatabase;

enum class BackfillScope { missing, all };

struct BackfillOptions {
  BackfillScope scope = BackfillScope::missing;
  std::size_t batch_size = 64;
};

// The captions' embeddings in the stored form, one result per caption in
// order (the embedding, or the reason there is none); throws a
// std::exception when the batch as a whole cannot be encoded.
using BatchEncoder = std::function<std::vector<enrich::CaptionEmbeddingResult>(
    const std::vector<std::string>& captions)>;
// One caption's embedding in the stored form; throws a std::exception when
// the model cannot encode it.
using CaptionEncoder = std::function<enrich::CaptionEmbedding(const std::string& caption)>;
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

struct EncodeFailure {
  std::string asset_id;
  std::string reason;
};

struct BackfillCounts {
  std::int64_t candidates = 0;  // counted before the first batch
  std::int64_t written = 0;
  std::int64_t changed_meanwhile = 0;
  std::vector<EncodeFailure> failures;
  bool interrupted = false;
};

[[nodiscard]] BackfillCounts backfill_embeddings(store::Connection& con,
                                                 const std::string& model_name,
                                                 const BatchEncoder& encode,
                                                 const BackfillOptions& options,
                                                 const ProgressCallback& on_progress);

// The same with captions encoded one at a time, in order.
[[nodiscard]] BackfillCounts backfill_embeddings(store::Connection& con,
                                                 const std::string& model_name,
                                                 const CaptionEncoder& encode,
                                                 const BackfillOptions& options,
                                                 const ProgressCallback& on_progress);

// Makes the worker's own tables where they are missing
// (store::create_owned_tables), which a backfill writes to: lorvane-reembed
// and the console call it once the model has loaded, so that a run that
// cannot start leaves the database as it was. Fails with the database's
// message.
void make_worker_tables(store::Connection& con);

// The count the console's overview shows: as `count_candidates`, except that
// past `k_exact_count_limit` done assets (tools/common/row_sample.hpp) it is
// estimated from rows of the table drawn at random, and marked so: at a
// million assets the exact count joins every done row with its asset and
// its embedding, some 0.4 s at every read. Fails with the database's message.
struct CandidateCount {
  std::int64_t count = 0;
  bool estimated = false;
};
[[nodiscard]] CandidateCount count_candidates_for_overview(ReadOnlyDatabase& db,
                                                           BackfillScope scope,
                                                           const std::string& model_name);

// How many assets a run with `scope` would take now: the count made before
// the first batch. Needs the worker's `asset_embeddings` table; fails with
// the database's message. Reads only.
[[nodiscard]] std::int64_t count_candidates(SQLite::Database& db, BackfillScope scope,
                                            const std::string& model_name);
// The same on a tool's read-only connection (the console's overview).
[[nodiscard]] std::int64_t count_candidates(ReadOnlyDatabase& db, BackfillScope scope,
                                            const std::string& model_name);

}  // namespace lorvane::ops
