#include "tools/demo_host/host_database.hpp"

#include <filesystem>

#include <SQLiteCpp/Database.h>

namespace lorvane::demo {

namespace {

constexpr int k_lock_wait_ms = 5000;

constexpr const char* k_host_tables = R"sql(
CREATE TABLE IF NOT EXISTS assets (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  original_name TEXT,
  mime_type TEXT,
  storage_path TEXT,
  storage_url TEXT,
  sha256 TEXT,
  deleted_at TEXT
);
CREATE TABLE IF NOT EXISTS asset_ai (
  asset_id TEXT PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  status TEXT,
  caption TEXT,
  tags_json TEXT,
  model_version TEXT,
  updated_at TEXT
);
CREATE VIRTUAL TABLE IF NOT EXISTS asset_search USING fts5(
  asset_id UNINDEXED,
  project_id UNINDEXED,
  original_name,
  caption,
  tags
);
)sql";

}  // namespace

std::unique_ptr<SQLite::Database> open_host_database(const std::string& db_path) {
  auto db = std::make_unique<SQLite::Database>(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db->setBusyTimeout(k_lock_wait_ms);
  return db;
}

void init_host_database(const std::string& db_path) {
  const std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent);
  }
  const std::unique_ptr<SQLite::Database> db = open_host_database(db_path);
  db->exec("PRAGMA journal_mode=WAL");
  db->exec(k_host_tables);
}

}  // namespace lorvane::demo
