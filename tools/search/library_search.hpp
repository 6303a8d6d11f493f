// lorvane-search's whole search: by meaning when it can, else full text.
//
// `search_library(db, words, limit, settings)` needs the worker's tables
// (else OpsError with worker_not_run_message). With stored embeddings of the
// model LORVANE_EMBEDDING_MODEL (from `settings`) names and that model loadable, it ranks by
// meaning (meaning_search.hpp); when no embedding of that model is stored,
// when the model cannot be loaded, or when no stored vector fits its
// dimension, it says why in `how` and searches `asset_search` by its words
// (text_search.hpp), with a `note` when that table does not stem words
// (search_table.hpp). The model is loaded only when embeddings of it exist.
// Reads only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/search/search_hit.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

// How the hits were ranked, and so what their scores mean.
enum class SearchMode {
  meaning,      // cosine of the embeddings
  fts5_rank,    // the full-text table's BM25 rank, negated
  words_found,  // how many of the words an ordinary table's row holds
};

struct SearchOutcome {
  SearchMode mode = SearchMode::meaning;
  std::size_t word_count = 0;
  // One line saying how the search was made, and why not by meaning when
  // it fell back.
  std::string how;
  // Said before the hits when the words may miss other forms of themselves.
  std::string note;
  std::vector<SearchHit> hits;
};

[[nodiscard]] SearchOutcome search_library(ReadOnlyDatabase& db,
                                           const std::vector<std::string>& words, std::size_t limit,
                                           const SettingsSource& settings);

// The outcome as lines: the `how` line, the `note`, a line saying what the
// score means, then per hit its rank, score and display name with the asset
// id, and its caption indented below; "no matches" when there is none. The
// score is the cosine to four places by meaning; by full text the BM25 rank
// relative to the best hit's, as a percentage (the best 100%), and for an
// ordinary table the words found ("2/3 words").
// What the scores of `outcome` mean, as the heading of the hits.
[[nodiscard]] std::string score_heading(const SearchOutcome& outcome);
// `hit`'s score in those terms, right-aligned in 8 characters; `best` is
// the first hit's score.
[[nodiscard]] std::string score_text(const SearchOutcome& outcome, const SearchHit& hit,
                                     double best);

[[nodiscard]] std::string search_text(const std::string& query, const SearchOutcome& outcome);

}  // namespace lorvane::ops
