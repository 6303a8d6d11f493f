// What the operator tools check of a database before they use it, on any
// open connection (read-only or for writing).
//
// `require_database_file(path, action)` fails with OpsError
//   "database not found: {path}"          nothing at `path`
//   "cannot {action} {path}: it is a directory"
//   "cannot {action} {path}: it is a named pipe, not a database file" (or a
//                                 character or block device, or a socket)
// without opening anything (an open of a named pipe would wait for a writer
// for ever), and returns otherwise (the file may still not be a database).
// `require_host_tables(db, path)` fails with OpsError
//   "no {table} table in {path}: the host application has not created its tables there"
// when `assets` or `asset_ai` is missing. The others only ask; they fail
// with the database's message when it cannot answer.
#pragma once

#include <filesystem>
#include <string>

namespace SQLite {
class Database;
}

namespace lorvane::ops {

void require_database_file(const std::string& path, const std::string& action);

// "a named pipe", "a character device", "a block device" or "a socket" for
// those kinds of file, nullptr for any other.
[[nodiscard]] const char* special_file_kind(std::filesystem::file_type type);

void require_host_tables(SQLite::Database& db, const std::string& path);

// The message for a host table missing from the database at `path`.
[[nodiscard]] std::string missing_host_table_message(const std::string& table,
                                                     const std::string& path);

}  // namespace lorvane::ops
