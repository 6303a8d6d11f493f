// What kind of full-text table the host application made for `asset_search`,
// read from its CREATE statement in sqlite_master.
//
// `tokenizer_of(create_sql)` is the text of the FTS "tokenize" option
// ("porter unicode61", "trigram", ...), quotes removed, or the FTS5 default
// "unicode61" when the statement is an FTS5 table without the option, the
// FTS3/4 default "simple" for those, and "" for an ordinary table.
// `tokenizer_stems(tokenizer)` tells whether it reduces words to their stem
// (a "porter" or "snowball" tokenizer), so that "circles" finds "circle".
// `describe_search_table(db)` puts both together for `asset_search`. Reads
// only; pure but for the one read of sqlite_master; never fails (no table:
// `exists` false).
#pragma once

#include <string>

namespace lorvane::ops {

class ReadOnlyDatabase;

struct SearchTable {
  bool exists = false;
  bool fts5 = false;
  std::string tokenizer;  // "" for an ordinary table
  bool stems = false;
};

[[nodiscard]] std::string tokenizer_of(const std::string& create_sql);
[[nodiscard]] bool tokenizer_stems(const std::string& tokenizer);
[[nodiscard]] SearchTable describe_search_table(ReadOnlyDatabase& db);

}  // namespace lorvane::ops
