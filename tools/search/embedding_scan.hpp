// Scoring the stored caption embeddings of one model against a query.
//
// `has_embeddings(db, model)` tells whether an `asset_embeddings` row's
// `model` equals `model` exactly (it stops at the first).
// `score_embeddings(db, model, scorer)` reads, in one statement, the rows
// whose `model` equals `model` and whose `dim` equals the scorer's
// dimension, decodes each blob as little-endian float32 into one reused
// buffer and scores it (vector_ranking.hpp) as it goes, so no copy of the
// vectors is kept: the result holds each scored row's asset id and cosine.
// A row whose blob is null or not 4 x dim bytes long, or whose vector
// scores NaN (zero length, a value that is not finite), is left out and
// counted in `skipped`. Both need the `asset_embeddings` table and fail
// with the database's message without it; the statement is finished before
// returning.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/search/vector_ranking.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

struct ScoredEmbeddings {
  std::vector<std::string> asset_ids;
  std::vector<float> scores;  // one per asset id
  std::size_t skipped = 0;
};

[[nodiscard]] bool has_embeddings(ReadOnlyDatabase& db, const std::string& model);

[[nodiscard]] ScoredEmbeddings score_embeddings(ReadOnlyDatabase& db, const std::string& model,
                                                const CosineScorer& scorer);

}  // namespace lorvane::ops
