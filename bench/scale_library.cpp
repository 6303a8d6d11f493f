/*
 * Builds a benchmark library file from scratch. Old database and companion files are removed, the
 * host schema is read from the file named by LORVANE_HOST_SCHEMA_SQL and run, and three bulk
 * INSERT … SELECT statements then generate the assets, their AI rows and the search rows from a
 * recursive counter inside one transaction. The database is closed before store::connect opens the
 * same path, so the worker's tables are added to a committed file.
 */
#include "bench/scale_library.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "worker/store/connection.hpp"

namespace lorvane::bench {

namespace {

// Returns the whole schema text, so a single exec call runs every statement in it.
std::string schema_sql() {
  std::ifstream in(LORVANE_HOST_SCHEMA_SQL);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void build_scale_library(const std::string& path, std::int64_t count, ScaleIndex index) {
  // Removing the -wal, -shm and -journal companions as well keeps a leftover log from an earlier
  // run from being applied to the new file.
  for (const char* side : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path + side);
  }
  {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(schema_sql());
    if (index == ScaleIndex::none) {
      db.exec("DROP INDEX IF EXISTS asset_ai_status_updated_idx");
    }
    // Set before the transaction begins, because SQLite does not switch into WAL mode inside a
    // transaction.
    db.exec("PRAGMA journal_mode=WAL");
    SQLite::Transaction tx(db);
    SQLite::Statement assets(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1)"
        " INSERT INTO assets (id, project_id, original_name, mime_type, storage_path, storage_url, "
        "sha256, deleted_at)"
        " SELECT printf('asset-%08d', i), 'project-' || (i % 10), printf('IMG_%08d.jpg', i),"
        " CASE WHEN i % 97 = 0 THEN 'video/mp4' ELSE 'image/jpeg' END,"
        " printf('/srv/projects/project-%d/files/%08d.jpg', i % 10, i), NULL,"
        " printf('%016x%016x', i * 2654435761, i * 40503),"
        " CASE WHEN i % 101 = 0 THEN '2024-01-01T00:00:00Z' END FROM n");
    assets.bind(1, static_cast<std::int64_t>(count));
    assets.exec();
    // Even i stay pending with NULL results. Odd i are done unless i % 1000 is 1 (i = 1 and i =
    // 1001 fail). Done rows with i % 13 = 1 get '[]' tags (i = 27 does, the pending i = 14 does
    // not). updated_at grows by one second per i, so id order is age order.
    SQLite::Statement ai(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1)"
        " INSERT INTO asset_ai (asset_id, status, caption, tags_json, model_version, updated_at)"
        " SELECT printf('asset-%08d', i),"
        " CASE WHEN i % 2 = 0 THEN 'pending' WHEN i % 1000 = 1 THEN 'failed' ELSE 'done' END,"
        " CASE WHEN i % 2 = 0 THEN NULL ELSE 'a dog asleep on a red sofa beside a window with long "
        "curtains' END,"
        " CASE WHEN i % 2 = 0 THEN NULL WHEN i % 13 = 1 THEN '[]' ELSE "
        "'[\"dog\",\"sofa\",\"window\"]' END,"
        " CASE WHEN i % 2 = 0 THEN NULL ELSE 'lorvane_station' END,"
        " strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i, 'unixepoch') FROM n");
    ai.bind(1, static_cast<std::int64_t>(count));
    ai.exec();
    // A pending row's NULL tags_json makes the LIKE NULL, so it takes the ELSE branch. Only lists
    // starting with '["' give 'dog sofa window'; NULL and '[]' both give ''.
    db.exec(
        "INSERT INTO asset_search (asset_id, project_id, original_name, caption, tags)"
        " SELECT a.id, a.project_id, a.original_name, ai.caption,"
        " CASE WHEN ai.tags_json LIKE '[\"%' THEN 'dog sofa window' ELSE '' END"
        " FROM assets a JOIN asset_ai ai ON ai.asset_id = a.id");
    tx.commit();
  }
  store::connect(path).close();
}

}  // namespace lorvane::bench
