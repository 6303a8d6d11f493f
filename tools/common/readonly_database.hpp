// A read-only connection to the shared database, for the operator tools.
//
// `ReadOnlyDatabase::open(path)` opens the file at `path` (a plain path,
// never a URI) for reading only, with a lock wait of 1000 ms, so a tool
// never creates the file, never writes to it and never makes the host
// application wait long. A WAL-mode file that no connection has open (no
// -wal file beside it) is read as immutable, since a read-only connection
// would otherwise leave -wal and -shm files behind. It fails with OpsError:
//   "database not found: {path}"            no such file
//   "cannot read database {path}: {why}"    a directory, a named pipe, a
//                                           device or a socket (refused
//                                           without opening them), no
//                                           permission, or "file is not a
//                                           database"
// Statements run later fail with SQLite::Exception (a std::runtime_error)
// carrying the database's own message ("database is locked", "no such
// table: assets"); callers read their rows whole and finish each statement
// before the next, so no read lock outlives a step.
//
// The object owns the connection; move-only; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace lorvane::ops {

class ReadOnlyDatabase {
 public:
  [[nodiscard]] static ReadOnlyDatabase open(const std::string& path);

  ReadOnlyDatabase(ReadOnlyDatabase&&) noexcept;
  ReadOnlyDatabase& operator=(ReadOnlyDatabase&&) noexcept;
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;
  ~ReadOnlyDatabase();

  [[nodiscard]] const std::string& path() const { return m_path; }
  // Whether a table (or view, or virtual table) of that exact name exists.
  [[nodiscard]] bool has_table(const std::string& name);
  // Whether `table` exists and has a column of that name.
  [[nodiscard]] bool has_column(const std::string& table, const std::string& column);
  // Whether `table` is an FTS5 virtual table.
  [[nodiscard]] bool is_fts5(const std::string& table);
  // Both of the worker's tables (asset_embeddings, asset_segments) exist.
  [[nodiscard]] bool has_worker_tables();
  // `PRAGMA data_version` of this connection: a number that moves whenever
  // another connection commits to the file, read from the connection's own
  // state (no table is read). A watch keeps the connection open across reads.
  [[nodiscard]] std::int64_t data_version();

  SQLite::Database& db();

 private:
  ReadOnlyDatabase(std::string path, std::unique_ptr<SQLite::Database> db);

  std::string m_path;
  std::unique_ptr<SQLite::Database> m_db;
};

// The message for a database on which the worker has never run.
[[nodiscard]] std::string worker_not_run_message(const std::string& path);

// For a program that reads on several threads at once: SQLite's memory
// statistics, which no tool reads, would have every allocation of every
// connection take one process-wide mutex. Turns them off; call it first in
// main(), before any connection opens (later it changes nothing).
void use_sqlite_without_memory_statistics();

}  // namespace lorvane::ops
