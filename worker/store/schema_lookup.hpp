// Questions about the shared file's layout, asked of its schema: whether a
// table (or a view standing in for one) of a name exists, and whether a
// table has a column. The worker asks before it reads a table of its own
// that an older file may lack; the operator tools ask about the host's
// tables too. Neither question fails for a missing table; a database that
// cannot be read throws SQLite::Exception with the database's message.
#pragma once

#include <string>

namespace SQLite {
class Database;
}  // namespace SQLite

namespace lorvane::store {

[[nodiscard]] bool has_table(SQLite::Database& db, const std::string& name);
// False when the table itself is missing.
[[nodiscard]] bool has_column(SQLite::Database& db, const std::string& table,
                              const std::string& column);

}  // namespace lorvane::store
