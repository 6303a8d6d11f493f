#include "tools/search/meaning_search.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "tools/common/readonly_database.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

std::vector<SearchHit> rank_by_meaning(ReadOnlyDatabase& db, const ScoredEmbeddings& scored,
                                       std::size_t limit) {
  const std::vector<float>& scores = scored.scores;
  std::string sql =
      "SELECT a.original_name, ai.caption FROM assets a"
      " LEFT JOIN asset_ai ai ON ai.asset_id = a.id WHERE a.id = ?";
  if (store::has_trash_column(db.db())) {
    sql += " AND " + store::not_in_trash_sql("a");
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
        hits.push_back({scored.asset_ids[row], store::nullable_text(details.getColumn(0)),
                        store::nullable_text(details.getColumn(1)), scores[row]});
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
