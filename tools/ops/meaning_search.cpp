#include "tools/ops/meaning_search.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "tools/ops/readonly_database.hpp"

namespace lorvane::ops {

namespace {

std::optional<std::string> text_of(const SQLite::Column& column) {
  if (column.isNull()) {
    return std::nullopt;
  }
  return column.getString();
}

}  // namespace

std::vector<SearchHit> rank_by_meaning(ReadOnlyDatabase& db, const ScoredEmbeddings& scored,
                                       std::size_t limit) {
  const std::vector<float>& scores = scored.scores;
  std::string sql =
      "SELECT a.original_name, ai.caption FROM assets a"
      " LEFT JOIN asset_ai ai ON ai.asset_id = a.id WHERE a.id = ?";
  if (db.has_column("assets", "deleted_at")) {
    sql += " AND a.deleted_at IS NULL";
  }
  SQLite::Statement details(db.db(), sql);

  std::vector<SearchHit> hits;
  // Rows of vanished or trashed assets are passed over, so the best rows are
  // taken in growing batches until enough hits are found or none are left.
  std::size_t examined = 0;
  for (std::size_t want = limit; hits.size() < limit; want *= 2) {
    const std::vector<std::size_t> best = top_indices(scores, want);
    for (; examined < best.size() && hits.size() < limit; ++examined) {
      const std::size_t row = best[examined];
      details.reset();
      details.bind(1, scored.asset_ids[row]);
      if (details.executeStep()) {
        hits.push_back({scored.asset_ids[row], text_of(details.getColumn(0)),
                        text_of(details.getColumn(1)), scores[row]});
      }
    }
    if (best.size() < want) {
      break;
    }
  }
  details.reset();
  return hits;
}

}  // namespace lorvane::ops
