/*
 * Keeps, restores and lists the host's names of assets the worker renamed, in `asset_host_names`.
 * `keep_host_name` writes through one upsert that reads the asset's name now from `assets`.
 * `restore_host_name` reads the kept row, checks that the asset still carries the worker's last
 * name, writes the host name back, drops the row and rebuilds the search row. The readers test for
 * the table first and return empty results without it.
 */
#include "worker/store/host_names.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "worker/store/asset_store.hpp"
#include "worker/store/schema_lookup.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::store {

const char* host_names_schema() {
  return "CREATE TABLE IF NOT EXISTS asset_host_names ("
         " asset_id TEXT PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,"
         " host_name TEXT,"
         " display_name TEXT NOT NULL,"
         " kept_at TEXT NOT NULL)";
}

void keep_host_name(Connection& con, const std::string& asset_id, const std::string& display_name) {
  // `excluded.host_name` is the name the asset holds now: the host's own
  // the first time; later the worker's last name, unless the host renamed
  // the asset since, and then the host's newer name is the one to keep.
  SQLite::Statement keep(
      con.db(),
      "INSERT INTO asset_host_names (asset_id, host_name, display_name, kept_at)"
      " SELECT id, original_name, ?2, ?3 FROM assets WHERE id = ?1"
      " ON CONFLICT (asset_id) DO UPDATE SET"
      " host_name = CASE WHEN excluded.host_name IS asset_host_names.display_name"
      "   THEN asset_host_names.host_name ELSE excluded.host_name END,"
      " kept_at = CASE WHEN excluded.host_name IS asset_host_names.display_name"
      "   THEN asset_host_names.kept_at ELSE excluded.kept_at END,"
      " display_name = excluded.display_name");
  // ?1 is the asset, ?2 the new display name, ?3 the clock. The row comes from a SELECT over
  // `assets`, so a missing asset inserts nothing. Example: renaming "a.jpg" to "Sunset" keeps
  // (a.jpg, Sunset); a later rename to "Dusk" finds "Sunset" IS the display name and keeps a.jpg
  // with its old `kept_at`; had the host renamed it "b.jpg", b.jpg and a new `kept_at` are kept.
  keep.bind(1, asset_id);
  keep.bind(2, display_name);
  keep.bind(3, now_iso_utc());
  keep.exec();
}

RestoreResult restore_host_name(Connection& con, const std::string& asset_id, RestoreForce force) {
  SQLite::Database& db = con.db();
  SQLite::Statement read(db,
                         "SELECT k.host_name, k.display_name, a.original_name, a.id IS NOT NULL"
                         " FROM asset_host_names k LEFT JOIN assets a ON a.id = k.asset_id"
                         " WHERE k.asset_id = ?");
  read.bind(1, asset_id);
  // Through the LEFT JOIN, a kept row whose asset is gone reads 0 in the last column and counts as
  // not kept.
  if (!read.executeStep() || read.getColumn(3).getInt() == 0) {
    return RestoreResult::not_kept;
  }
  const std::optional<std::string> host_name = nullable_text(read.getColumn(0));
  const std::string display_name = read.getColumn(1).getString();
  const std::optional<std::string> current = nullable_text(read.getColumn(2));
  read.reset();
  // A null current name never equals `display_name`, so it reads as renamed since unless forced.
  if (current != display_name && force == RestoreForce::no) {
    return RestoreResult::renamed_since;
  }
  SQLite::Statement rename(db, "UPDATE assets SET original_name = ? WHERE id = ?");
  // A null host name puts the asset back to a null name.
  bind_nullable_text(rename, 1, host_name);
  rename.bind(2, asset_id);
  rename.exec();
  SQLite::Statement forget(db, "DELETE FROM asset_host_names WHERE asset_id = ?");
  forget.bind(1, asset_id);
  forget.exec();
  update_search_index(con, asset_id);
  return RestoreResult::restored;
}

bool has_host_names(SQLite::Database& db) { return has_table(db, std::string(k_host_names_table)); }

std::map<std::string, std::optional<std::string>> kept_host_names(
    SQLite::Database& db, const std::vector<std::string>& asset_ids) {
  std::map<std::string, std::optional<std::string>> out;
  if (asset_ids.empty() || !has_host_names(db)) {
    return out;
  }
  SQLite::Statement query(db, "SELECT host_name FROM asset_host_names WHERE asset_id = ?");
  for (const std::string& id : asset_ids) {
    query.reset();
    query.bind(1, id);
    // A key with a null value means the name was kept as null; a missing key means nothing was
    // kept.
    if (query.executeStep()) {
      out[id] = nullable_text(query.getColumn(0));
    }
  }
  query.reset();
  return out;
}

std::vector<KeptHostName> kept_host_name_rows(SQLite::Database& db,
                                              const std::optional<std::string>& project) {
  std::vector<KeptHostName> out;
  if (!has_host_names(db)) {
    return out;
  }
  std::string sql =
      "SELECT k.asset_id, k.host_name, k.display_name, k.kept_at, a.original_name, a.project_id"
      " FROM asset_host_names k JOIN assets a ON a.id = k.asset_id";
  // The inner join leaves out kept rows whose asset no longer exists.
  if (project) {
    sql += " WHERE a.project_id = ?";
  }
  sql += " ORDER BY k.asset_id";
  SQLite::Statement query(db, sql);
  if (project) {
    query.bind(1, *project);
  }
  while (query.executeStep()) {
    KeptHostName row;
    row.asset_id = query.getColumn(0).getString();
    row.host_name = nullable_text(query.getColumn(1));
    row.display_name = query.getColumn(2).getString();
    row.kept_at = query.getColumn(3).getString();
    row.current_name = nullable_text(query.getColumn(4));
    row.project_id = nullable_text(query.getColumn(5));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lorvane::store
