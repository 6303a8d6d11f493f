/*
 * Reads one model's stored embedding vectors from the asset_embeddings table through a read-only
 * database handle. read_embeddings reuses one scratch row, decodes each blob into it with
 * decode_f32_le and hands it to the matrix, counting unusable rows instead of failing.
 * count_embeddings matches on the model alone, so it can exceed what one dimension yields.
 */
#include "tools/ops/embedding_scan.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <bit>
#include <cstring>
#include <vector>

#include "tools/ops/readonly_database.hpp"

namespace lorvane::ops {

void decode_f32_le(const void* bytes, std::size_t count, float* out) {
  // On a little-endian host the stored bytes already have float's layout, so one copy suffices,
  // and memcpy avoids an unaligned float read from the blob.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, bytes, count * sizeof(float));
  } else {
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
      // Each value is rebuilt from its bytes, lowest first: bytes 00 00 80 3F give bits
      // 0x3F800000, which bit_cast reads as 1.0f.
      const std::uint32_t bits = std::uint32_t{b[4 * i]} | (std::uint32_t{b[4 * i + 1]} << 8) |
                                 (std::uint32_t{b[4 * i + 2]} << 16) |
                                 (std::uint32_t{b[4 * i + 3]} << 24);
      out[i] = std::bit_cast<float>(bits);
    }
  }
}

std::int64_t count_embeddings(ReadOnlyDatabase& db, const std::string& model) {
  SQLite::Statement query(db.db(), "SELECT count(*) FROM asset_embeddings WHERE model = ?");
  query.bind(1, model);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

EmbeddingScan read_embeddings(ReadOnlyDatabase& db, const std::string& model, std::size_t dim) {
  EmbeddingScan scan{EmbeddingMatrix(dim), 0};
  SQLite::Statement query(db.db(),
                          "SELECT asset_id, embedding FROM asset_embeddings"
                          " WHERE model = ? AND dim = ?");
  query.bind(1, model);
  query.bind(2, static_cast<std::int64_t>(dim));
  std::vector<float> row(dim);
  while (query.executeStep()) {
    const SQLite::Column blob = query.getColumn(1);
    // The size check keeps decode_f32_le from reading past a short blob; with dim 512 only blobs
    // of exactly 2048 bytes pass.
    if (blob.isNull() || static_cast<std::size_t>(blob.getBytes()) != 4 * dim) {
      ++scan.skipped;
      continue;
    }
    decode_f32_le(blob.getBlob(), dim, row.data());
    if (!scan.matrix.add_row(query.getColumn(0).getString(), row)) {
      ++scan.skipped;
    }
  }
  return scan;
}

}  // namespace lorvane::ops
