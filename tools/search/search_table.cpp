/*
 * Works out which full-text tokenizer the `asset_search` table was made with, from its CREATE text
 * in sqlite_master. `describe_search_table` fetches that text. `tokenizer_of` scans a lower-cased
 * copy for the virtual-table and FTS markers and the `tokenize =` option, and `option_value` cuts
 * the option's value out of the original text. `tokenizer_stems` then checks the result for a
 * stemming word.
 */
#include "tools/search/search_table.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "tools/common/readonly_database.hpp"
#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The option's value at `pos` (just after "="): a quoted text, or a bare
// word up to "," or ")".
std::string option_value(const std::string& sql, std::size_t pos) {
  while (pos < sql.size() && is_space(sql[pos])) {
    ++pos;
  }
  if (pos >= sql.size()) {
    return "";
  }
  const char open = sql[pos];
  // Only brackets close with a different character. A quoted value such as 'it''s' gives it's,
  // while inside [..] any "]" ends the value.
  const char close = open == '[' ? ']' : open;
  if (open == '\'' || open == '"' || open == '`' || open == '[') {
    std::string out;
    for (std::size_t i = pos + 1; i < sql.size(); ++i) {
      if (sql[i] == close) {
        if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
          out += close;  // a doubled quote stands for itself
          ++i;
          continue;
        }
        break;
      }
      out += sql[i];
    }
    return trim(out);
  }
  // A bare value such as `tokenize=porter)` stops before the ")" and gives "porter"; with no ","
  // or ")" after it, the value runs to the end of the text.
  const std::size_t end = sql.find_first_of(",)", pos);
  return trim(sql.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
}

}  // namespace

std::string tokenizer_of(const std::string& create_sql) {
  std::string lower = create_sql;  // ASCII letters only, so offsets stay
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (!starts_with(trim(lower), "create virtual table")) {
    return "";
  }
  const bool fts5 = lower.find("fts5") != std::string::npos;
  if (!fts5 && lower.find("fts3") == std::string::npos && lower.find("fts4") == std::string::npos) {
    return "";
  }
  // Each occurrence is tried in turn, because "tokenize" can appear with no "=" after it, as
  // inside a longer word. The first one followed by "=" wins. Its value is read from `create_sql`
  // at the same offset, so its case is kept.
  for (std::size_t at = lower.find("tokenize"); at != std::string::npos;
       at = lower.find("tokenize", at + 1)) {
    std::size_t pos = at + 8;
    while (pos < lower.size() && is_space(lower[pos])) {
      ++pos;
    }
    if (pos < lower.size() && lower[pos] == '=') {
      return option_value(create_sql, pos + 1);
    }
  }
  return fts5 ? "unicode61" : "simple";
}

bool tokenizer_stems(const std::string& tokenizer) {
  const std::string lower = to_lower(tokenizer);
  for (const std::string& word : split_words(lower)) {
    // The name is lower-cased first, so "Porter" stems as well as "porter"; any word beginning
    // with "snowball" also counts.
    if (word == "porter" || word == "snowball" || starts_with(word, "snowball")) {
      return true;
    }
  }
  return false;
}

SearchTable describe_search_table(ReadOnlyDatabase& db) {
  SearchTable out;
  SQLite::Statement query(db.db(),
                          "SELECT sql FROM sqlite_master WHERE type IN ('table', 'view')"
                          " AND name = 'asset_search'");
  if (!query.executeStep()) {
    return out;
  }
  out.exists = true;
  // A NULL sql column or a view yields tokenizer "", because `tokenizer_of` accepts only CREATE
  // VIRTUAL TABLE text; `exists` stays true.
  const std::string sql = query.getColumn(0).isNull() ? "" : query.getColumn(0).getString();
  out.fts5 = db.is_fts5("asset_search");
  out.tokenizer = tokenizer_of(sql);
  out.stems = tokenizer_stems(out.tokenizer);
  return out;
}

}  // namespace lorvane::ops
