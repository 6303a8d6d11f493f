// One open connection to the shared database file.
//
// `connect` opens (creating an empty file when none exists) the file at
// `db_path` as a plain path, never a URI, with a 5000 ms lock wait, turns
// foreign keys on and makes sure the worker's own tables and index exist.
// The caller owns the Connection; closing it (destructor or `close`)
// discards a transaction still open. While open, it is the process's
// interrupt waker: an interrupt stops a running statement ("interrupted")
// and cuts a lock wait short ("database is locked" at once); the caller
// tells the two apart from a real failure with `interrupt_requested()`.
// With two connections open at once, the last one opened is the waker, and
// closing any of them clears it.
//
// Failures carry the database's own message (SQLite::Exception, a
// std::runtime_error): "unable to open database file", "database is locked",
// "no such table: assets".
#pragma once

#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace lorvane::store {

class Connection {
 public:
  explicit Connection(std::unique_ptr<SQLite::Database> db);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one statement without results (a set-up statement, or the
  // "BEGIN", "COMMIT" and "ROLLBACK" of a Transaction, transaction.hpp).
  void execute(const std::string& sql);
  // True while a transaction is open on this connection.
  [[nodiscard]] bool in_transaction() const;
  // Closes now; a failure of the close is ignored. Idempotent.
  void close() noexcept;
  [[nodiscard]] bool is_open() const { return m_db != nullptr; }

  // The underlying handle, for the store's own statements.
  SQLite::Database& db();

 private:
  std::unique_ptr<SQLite::Database> m_db;
};

[[nodiscard]] Connection connect(const std::string& db_path);

// As `connect`, for the operator tools that change a database the host
// application made: the file must exist ("unable to open database file"
// otherwise; it is never created) and none of the worker's tables is made,
// so a file that turns out not to be the host's stays as it was.
[[nodiscard]] Connection open_existing(const std::string& db_path);

// `path` as SQLite must be given it to name that file and never a URI: a
// relative path beginning "file:" gets a leading "./"; any other path is
// returned as it is. For every opening of the database file, the tools'
// included.
[[nodiscard]] std::string plain_file_path(const std::string& path);

// Creates the worker's own tables and their index when they are missing
// (what `connect` does at every opening); existing ones are left as they are.
void create_owned_tables(Connection& con);

}  // namespace lorvane::store
