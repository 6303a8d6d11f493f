// The full-text fallback of lorvane-search: the host application's
// `asset_search` table, queried with the operator's words.
//
// `fts5_query(words)` makes an FTS5 query that matches an asset holding any
// of the words: each word a string literal (in double quotes, a double
// quote inside doubled), joined by " OR ", so no word can act as an FTS5
// operator, column filter or prefix mark. The whole query is then one bound
// parameter.
//
// `full_text_search(db, words, limit)` runs it:
// - on an FTS5 `asset_search`: `asset_search MATCH ?`, best BM25 rank first;
// - on a plain table: each word as a LIKE pattern (bound, with "%", "_" and
//   "\" escaped) against original_name, caption and tags; assets holding
//   more of the words first, then by asset id.
// Assets in the trash (assets.deleted_at set, when that column exists) are
// left out. Without an `asset_search` table it fails with OpsError; other
// failures carry the database's message. No words: no hits.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/search/search_hit.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

[[nodiscard]] std::string fts5_query(const std::vector<std::string>& words);

// "%{word}%" with "\", "%" and "_" escaped by "\".
[[nodiscard]] std::string like_pattern(const std::string& word);

[[nodiscard]] std::vector<SearchHit> full_text_search(ReadOnlyDatabase& db,
                                                      const std::vector<std::string>& words,
                                                      std::size_t limit);

}  // namespace lorvane::ops
