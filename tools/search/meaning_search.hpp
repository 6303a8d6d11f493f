// Search by meaning: the query's embedding against the stored ones.
//
// `rank_by_meaning(db, scored, limit)` walks the scored rows best first and
// keeps those whose asset still exists outside the trash, until `limit` are
// kept; each hit carries the asset's original_name and its asset_ai
// caption. Needs the `assets` and `asset_ai` tables; fails with the
// database's message otherwise. Reads only; one short statement per
// candidate.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/search/embedding_scan.hpp"
#include "tools/search/search_hit.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

[[nodiscard]] std::vector<SearchHit> rank_by_meaning(ReadOnlyDatabase& db,
                                                     const ScoredEmbeddings& scored,
                                                     std::size_t limit);

}  // namespace lorvane::ops
