/*
 * Opens the host's database with a lock wait. For init, it also prepares the file's directory, the
 * journal mode and the host's tables.
 */
#include "tools/demo_host/host_database.hpp"

#include <filesystem>

#include <SQLiteCpp/Database.h>

#include "tools/demo_host/host_schema.hpp"

namespace lorvane::demo {

namespace {

// Milliseconds a statement waits for another connection's lock before failing as busy.
constexpr int k_lock_wait_ms = 5000;

}  // namespace

std::unique_ptr<SQLite::Database> open_host_database(const std::string& db_path) {
  auto db =
      std::make_unique<SQLite::Database>(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db->setBusyTimeout(k_lock_wait_ms);
  return db;
}

void init_host_database(const std::string& db_path) {
  const std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
  // A bare file name has no parent, so no directory is created then.
  if (!parent.empty()) {
    std::filesystem::create_directories(parent);
  }
  const std::unique_ptr<SQLite::Database> db = open_host_database(db_path);
  // WAL mode is stored in the database file itself, so later connections from open_host_database
  // use it too.
  db->exec("PRAGMA journal_mode=WAL");
  db->exec(k_host_tables);
}

}  // namespace lorvane::demo
