#include "tools/common/row_sample.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace lorvane::ops {

namespace {

// Rows of asset_ai drawn at random by rowid over the table's range, in
// rowid order (so that their pages are read in order).
std::optional<std::vector<std::int64_t>> sample_rows(SQLite::Database& db) {
  try {
    // Two statements: each of min() and max() alone is one step down the
    // table's tree, both in one would read every row.
    SQLite::Statement low(db, "SELECT min(rowid) FROM asset_ai");
    SQLite::Statement high(db, "SELECT max(rowid) FROM asset_ai");
    if (!low.executeStep() || low.getColumn(0).isNull() || !high.executeStep()) {
      return std::nullopt;
    }
    std::mt19937_64 draw(0x6c6f7276616e65);
    std::uniform_int_distribution<std::int64_t> rowid(low.getColumn(0).getInt64(),
                                                      high.getColumn(0).getInt64());
    std::vector<std::int64_t> candidates(2 * k_sample_rows);
    for (std::int64_t& id : candidates) {
      id = rowid(draw);
    }
    std::sort(candidates.begin(), candidates.end());
    SQLite::Statement present(db, "SELECT 1 FROM asset_ai WHERE rowid = ?");
    std::vector<std::int64_t> rows;
    for (const std::int64_t id : candidates) {
      present.bind(1, id);
      if (present.executeStep()) {
        rows.push_back(id);
      }
      present.reset();
    }
    if (rows.empty()) {
      return std::nullopt;
    }
    // Every k-th of those present, still spread over the whole range.
    std::vector<std::int64_t> kept;
    const std::size_t step = std::max<std::size_t>(1, rows.size() / k_sample_rows);
    for (std::size_t i = 0; i < rows.size(); i += step) {
      kept.push_back(rows[i]);
    }
    return kept;
  } catch (const SQLite::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

const std::optional<std::vector<std::int64_t>>& RowSample::rows() {
  if (!m_drawn) {
    m_rows = sample_rows(m_db);
    m_drawn = true;
  }
  return m_rows;
}

std::int64_t estimate_from_sample(SQLite::Statement& passes, int rowid_marker,
                                  const std::vector<std::int64_t>& sample, std::int64_t rows) {
  std::int64_t passed = 0;
  for (const std::int64_t id : sample) {
    passes.bind(rowid_marker, id);
    passed += passes.executeStep() ? 1 : 0;
    passes.reset();
  }
  return static_cast<std::int64_t>(
      std::llround(static_cast<double>(rows) * static_cast<double>(passed) /
                   static_cast<double>(sample.size())));
}

}  // namespace lorvane::ops
