/*
 * Runs the operator's words against the `asset_search` table: FTS5 MATCH with BM25 ranking when
 * the table is FTS5, scored LIKE patterns otherwise. `full_text_search` checks that the table
 * exists, returns nothing for no words or a zero limit, and hands off to `fts5_search` or
 * `like_search`. Both build their SQL with the filter from `trash_condition`. Both share
 * `read_hits`, which expects asset id, name, caption and score in that column order. Every word
 * and the limit go in as bound parameters.
 */
#include "tools/search/text_search.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "tools/common/database_requirements.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/readonly_database.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

namespace {

// Search rows of assets in the trash are left out.
std::string trash_condition(ReadOnlyDatabase& db) {
  if (store::has_trash_column(db.db())) {
    // Begins with " AND" because both queries append it after an existing WHERE condition ("MATCH
    // ?" or "1").
    return " AND asset_id NOT IN (SELECT id FROM assets WHERE " + store::in_trash_sql("assets") +
           ")";
  }
  return "";
}

std::vector<SearchHit> read_hits(SQLite::Statement& query) {
  std::vector<SearchHit> hits;
  while (query.executeStep()) {
    SearchHit hit;
    hit.asset_id = query.getColumn(0).getString();
    hit.display_name = store::nullable_text(query.getColumn(1));
    hit.caption = store::nullable_text(query.getColumn(2));
    hit.score = query.getColumn(3).getDouble();
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::vector<SearchHit> fts5_search(ReadOnlyDatabase& db, const std::vector<std::string>& words,
                                   std::size_t limit) {
  SQLite::Statement query(db.db(),
                          "SELECT asset_id, original_name, caption, -bm25(asset_search)"
                          " FROM asset_search WHERE asset_search MATCH ?" +
                              trash_condition(db) + " ORDER BY bm25(asset_search) LIMIT ?");
  query.bind(1, fts5_query(words));
  query.bind(2, static_cast<std::int64_t>(limit));
  return read_hits(query);
}

// One parameter per word (?1, ?2, ...), each used against the three columns.
std::vector<SearchHit> like_search(ReadOnlyDatabase& db, const std::vector<std::string>& words,
                                   std::size_t limit) {
  std::string score;
  for (std::size_t i = 1; i <= words.size(); ++i) {
    const std::string p = "?" + std::to_string(i);
    score += (i > 1 ? " + " : "");
    // For words ["red", "car"] the score is the sum of two CASE terms. An asset matching both
    // words in any column scores 2, one matching only "car" scores 1, and one matching neither is
    // dropped by score > 0.
    score += "(CASE WHEN original_name LIKE " + p + " ESCAPE '\\' OR caption LIKE " + p +
             " ESCAPE '\\' OR tags LIKE " + p + " ESCAPE '\\' THEN 1 ELSE 0 END)";
  }
  // The limit takes the parameter after the words: with two words it is ?3.
  const std::string limit_param = "?" + std::to_string(words.size() + 1);
  SQLite::Statement query(db.db(),
                          "SELECT asset_id, original_name, caption, score FROM"
                          " (SELECT asset_id, original_name, caption, " +
                              score + " AS score FROM asset_search WHERE 1" + trash_condition(db) +
                              ") WHERE score > 0 ORDER BY score DESC, asset_id LIMIT " +
                              limit_param);
  for (std::size_t i = 0; i < words.size(); ++i) {
    query.bind(static_cast<int>(i + 1), like_pattern(words[i]));
  }
  query.bind(static_cast<int>(words.size() + 1), static_cast<std::int64_t>(limit));
  return read_hits(query);
}

}  // namespace

std::string fts5_query(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) {
      out += " OR ";
    }
    out += '"';
    for (char c : word) {
      out += c;
      if (c == '"') {
        // For words [cat, a"b] the query is "cat" OR "a""b", each word kept as one literal.
        out += '"';
      }
    }
    out += '"';
  }
  return out;
}

std::string like_pattern(const std::string& word) {
  std::string out = "%";
  for (char c : word) {
    // For "50%_off" this gives %50\%\_off%, so "%" and "_" match themselves under ESCAPE '\'.
    if (c == '\\' || c == '%' || c == '_') {
      out += '\\';
    }
    out += c;
  }
  out += '%';
  return out;
}

std::vector<SearchHit> full_text_search(ReadOnlyDatabase& db, const std::vector<std::string>& words,
                                        std::size_t limit) {
  // The table check comes before the empty-words check, so a missing table throws even when there
  // are no words.
  if (!db.has_table("asset_search")) {
    throw OpsError(missing_host_table_message("asset_search", db.path()));
  }
  if (words.empty() || limit == 0) {
    return {};
  }
  return db.is_fts5("asset_search") ? fts5_search(db, words, limit) : like_search(db, words, limit);
}

}  // namespace lorvane::ops
