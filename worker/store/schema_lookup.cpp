/*
 * Asks the schema with one-row queries; each answer is whether the query yields any row.
 */
#include "worker/store/schema_lookup.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace lorvane::store {

bool has_table(SQLite::Database& db, const std::string& name) {
  SQLite::Statement query(
      db, "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?");
  query.bind(1, name);
  return query.executeStep();
}

bool has_column(SQLite::Database& db, const std::string& table, const std::string& column) {
  SQLite::Statement query(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  query.bind(1, table);
  query.bind(2, column);
  return query.executeStep();
}

}  // namespace lorvane::store
