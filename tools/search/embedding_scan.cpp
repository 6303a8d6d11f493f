#include "tools/search/embedding_scan.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tools/common/readonly_database.hpp"

namespace lorvane::ops {

void decode_f32_le(const void* bytes, std::size_t count, float* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, bytes, count * sizeof(float));
  } else {
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t bits = std::uint32_t{b[4 * i]} | (std::uint32_t{b[4 * i + 1]} << 8) |
                                 (std::uint32_t{b[4 * i + 2]} << 16) |
                                 (std::uint32_t{b[4 * i + 3]} << 24);
      out[i] = std::bit_cast<float>(bits);
    }
  }
}

bool has_embeddings(ReadOnlyDatabase& db, const std::string& model) {
  SQLite::Statement query(db.db(), "SELECT 1 FROM asset_embeddings WHERE model = ? LIMIT 1");
  query.bind(1, model);
  return query.executeStep();
}

ScoredEmbeddings score_embeddings(ReadOnlyDatabase& db, const std::string& model,
                                  const CosineScorer& scorer) {
  ScoredEmbeddings out;
  const std::size_t dim = scorer.dim();
  SQLite::Statement query(db.db(),
                          "SELECT asset_id, embedding FROM asset_embeddings"
                          " WHERE model = ? AND dim = ?");
  query.bind(1, model);
  query.bind(2, static_cast<std::int64_t>(dim));
  std::vector<float> row(dim);
  while (query.executeStep()) {
    const SQLite::Column blob = query.getColumn(1);
    if (blob.isNull() || static_cast<std::size_t>(blob.getBytes()) != 4 * dim) {
      ++out.skipped;
      continue;
    }
    decode_f32_le(blob.getBlob(), dim, row.data());
    const float score = scorer.score(row);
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
