/*
 * Reads the stored caption embeddings of one model and scores them against a query. has_embeddings
 * only probes for any row of the model. score_embeddings also filters on the scorer's dimension in
 * SQL, decodes each blob into one reused buffer and fills parallel id and score vectors.
 */
#include "tools/search/embedding_scan.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tools/common/readonly_database.hpp"
#include "worker/enrich/embedding_blob.hpp"

namespace lorvane::ops {

bool has_embeddings(ReadOnlyDatabase& db, const std::string& model) {
  SQLite::Statement query(db.db(), "SELECT 1 FROM asset_embeddings WHERE model = ? LIMIT 1");
  query.bind(1, model);
  return query.executeStep();
}

ScoredEmbeddings score_embeddings(ReadOnlyDatabase& db, const std::string& model,
                                  const CosineScorer& scorer) {
  ScoredEmbeddings out;
  // Rows of any other dimension are excluded by the query itself, so they are not counted in
  // skipped.
  const std::size_t dim = scorer.dim();
  SQLite::Statement query(db.db(),
                          "SELECT asset_id, embedding FROM asset_embeddings"
                          " WHERE model = ? AND dim = ?");
  query.bind(1, model);
  query.bind(2, static_cast<std::int64_t>(dim));
  std::vector<float> row(dim);
  while (query.executeStep()) {
    const SQLite::Column blob = query.getColumn(1);
    // The length is checked before unpacking, because unpacking reads dim values out of the blob.
    if (blob.isNull() ||
        !enrich::usable_embedding_blob(static_cast<std::size_t>(blob.getBytes()), dim)) {
      ++out.skipped;
      continue;
    }
    enrich::unpack_f32_le(blob.getBlob(), dim, row.data());
    const float score = scorer.score(row);
    // A NaN score cannot be ranked, so the row is counted as skipped rather than kept.
    if (std::isnan(score)) {
      ++out.skipped;
      continue;
    }
    out.asset_ids.push_back(query.getColumn(0).getString());
    out.scores.push_back(score);
  }
  return out;
}

}  // namespace lorvane::ops
