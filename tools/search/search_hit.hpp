// One asset found by a search, as lorvane-search prints it.
#pragma once

#include <optional>
#include <string>

namespace lorvane::ops {

struct SearchHit {
  std::string asset_id;
  std::optional<std::string> display_name;  // the asset's original_name
  std::optional<std::string> caption;
  // Higher is better: the cosine for a search by meaning, the negated BM25
  // rank for FTS5, the number of words found for the plain-table search.
  double score = 0.0;
};

}  // namespace lorvane::ops
