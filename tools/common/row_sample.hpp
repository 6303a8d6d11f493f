// Figures that would read every row they count, estimated at scale.
//
// Past `k_exact_count_limit` rows to look at, a count that joins or reads
// each row (some 0.3 to 0.5 s per million) is estimated instead from rows of
// `asset_ai` drawn at random: `RowSample` draws them once, when first asked,
// by rowid over the table's range, in rowid order, with a fixed seed, so an
// unchanged library gives the same sample, and the same figures, at every
// read; `estimate_from_sample` is the table's rows times the share of the
// sample that passes a condition. Within about 1.5% of the table's rows.
//
// `RowSample::rows()` is nothing when the table has no rowid (a WITHOUT
// ROWID table), no row, or cannot be read; callers then count exactly.
// `estimate_from_sample` fails with the database's message. One thread.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lorvane::ops {

inline constexpr std::int64_t k_exact_count_limit = 200000;
inline constexpr std::size_t k_sample_rows = 4000;

class RowSample {
 public:
  explicit RowSample(SQLite::Database& db) : m_db(db) {}
  const std::optional<std::vector<std::int64_t>>& rows();

 private:
  SQLite::Database& m_db;
  bool m_drawn = false;
  std::optional<std::vector<std::int64_t>> m_rows;
};

// `rows` times the share of `sample` for which `passes` (its marker
// `rowid_marker` the rowid, the others bound already) finds a row.
[[nodiscard]] std::int64_t estimate_from_sample(SQLite::Statement& passes, int rowid_marker,
                                                const std::vector<std::int64_t>& sample,
                                                std::int64_t rows);

}  // namespace lorvane::ops
