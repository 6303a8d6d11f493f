// Reading the stored caption embeddings of one model.
//
// `count_embeddings(db, model)` counts the `asset_embeddings` rows whose
// `model` equals `model` exactly. `read_embeddings(db, model, dim)` reads
// the rows whose `model` equals `model` and whose `dim` equals `dim`, each
// blob decoded as little-endian float32, into an EmbeddingMatrix; a row
// whose blob is null or not 4 x dim bytes long, or whose vector is not
// usable (vector_ranking.hpp), is left out and counted in `skipped`.
// Both need the `asset_embeddings` table and fail with the database's
// message without it. One statement each, finished before returning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/ops/vector_ranking.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

struct EmbeddingScan {
  EmbeddingMatrix matrix;
  std::size_t skipped = 0;
};

[[nodiscard]] std::int64_t count_embeddings(ReadOnlyDatabase& db, const std::string& model);

[[nodiscard]] EmbeddingScan read_embeddings(ReadOnlyDatabase& db, const std::string& model,
                                            std::size_t dim);

// `count` little-endian float32 values from `bytes` into `out`.
void decode_f32_le(const void* bytes, std::size_t count, float* out);

}  // namespace lorvane::ops
