// lorvane-search's whole search: by meaning when it can, else full text.
//
// `search_library(db, words, limit, settings)` needs the worker's tables
// (else OpsError with worker_not_run_message). With stored embeddings of the
// model LORVANE_EMBEDDING_MODEL (from `settings`) names and that model loadable, it ranks by
// meaning (meaning_search.hpp); when no embedding of that model is stored,
// when the model cannot be loaded, or when no stored vector fits its
// dimension, it says why in `how` and searches `asset_search` by its words
// (text_search.hpp). The model is loaded only when embeddings of it exist.
// Reads only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/ops/search_hit.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

struct SearchOutcome {
  bool by_meaning = false;
  // One line saying how the search was made, and why not by meaning when
  // it fell back.
  std::string how;
  std::vector<SearchHit> hits;
};

[[nodiscard]] SearchOutcome search_library(ReadOnlyDatabase& db, const std::vector<std::string>& words,
                                           std::size_t limit, const SettingsSource& settings);

// The outcome as lines: the `how` line, then per hit its rank, score and
// display name with the asset id, and its caption indented below; "no
// matches" when there is none.
[[nodiscard]] std::string search_text(const std::string& query, const SearchOutcome& outcome);

}  // namespace lorvane::ops
