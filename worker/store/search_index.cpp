// The asset's row in the host's search table, rebuilt whole from what
// `assets` and `asset_ai` hold now (the caller's open transaction included).
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/search_rows.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::store {

namespace {

struct SearchSource {
  SqlValue id;
  SqlValue project_id;
  SqlValue original_name;
  std::optional<std::string> caption;
  std::optional<std::string> tags_json;
};

// The asset joined to its `asset_ai` row, if any; nothing when the asset is
// not in `assets`. The statement is finished when this returns.
std::optional<SearchSource> read_search_source(SQLite::Database& db, const std::string& asset_id) {
  SQLite::Statement query(
      db,
      "SELECT a.id AS id, a.project_id AS project_id, a.original_name AS original_name,"
      " ai.caption AS caption, ai.tags_json AS tags_json"
      " FROM assets AS a LEFT JOIN asset_ai AS ai ON ai.asset_id = a.id"
      " WHERE a.id = ? LIMIT 1");
  query.bind(1, asset_id);
  if (!query.executeStep()) {
    return std::nullopt;
  }
  return SearchSource{
      read_value(query.getColumn("id")),
      read_value(query.getColumn("project_id")),
      read_value(query.getColumn("original_name")),
      nullable_text(query.getColumn("caption")),
      nullable_text(query.getColumn("tags_json")),
  };
}

// One tag item's text. Text gives itself, an integer its digits, a finite
// float its JSON form; true, non-finite floats and non-empty arrays or
// objects (which the worker never stores) give their JSON text.
std::string tag_item_text(const JsonValue& item) {
  if (item.is_string()) {
    return item.as_string();
  }
  if (item.is_big_integer()) {
    return item.big_integer_text();
  }
  if (item.is_integer()) {
    return std::to_string(item.as_int());
  }
  if (item.is_floating()) {
    return format_json_double(item.as_double());
  }
  return to_json_text(item);
}

// The search row's tags: the non-empty items of the JSON array, joined with
// single spaces. Anything but an array, or text that does not decode, gives
// the empty text.
std::string search_tags_text(const std::optional<std::string>& tags_json) {
  const std::string json = tags_json && !tags_json->empty() ? *tags_json : "[]";
  JsonValue tags;
  try {
    tags = parse_json(json);
  } catch (const JsonParseError&) {
    return "";
  }
  if (!tags.is_array()) {
    return "";
  }
  std::string text;
  for (const auto& item : tags.as_array()) {
    if (item.is_empty_value()) {
      continue;
    }
    if (!text.empty()) {
      text += ' ';
    }
    text += tag_item_text(item);
  }
  return text;
}

// The new row, after the old ones went.
void insert_search_row(SQLite::Database& db, const SearchSource& source) {
  SQLite::Statement insert(db,
                           "INSERT INTO asset_search (asset_id, project_id, original_name, caption,"
                           " tags) VALUES (?, ?, ?, ?, ?)");
  bind_value(insert, 1, source.id);
  bind_value(insert, 2, source.project_id);
  bind_value(insert, 3, source.original_name);
  insert.bind(4, source.caption.value_or(""));
  insert.bind(5, search_tags_text(source.tags_json));
  insert.exec();
}

void delete_search_rows(SQLite::Database& db, const std::string& asset_id) {
  SQLite::Statement remove(db, "DELETE FROM asset_search WHERE asset_id = ?");
  remove.bind(1, asset_id);
  remove.exec();
}

}  // namespace

void update_search_index(Connection& con, const std::string& asset_id) {
  const auto source = read_search_source(con.db(), asset_id);
  if (!source) {
    return;
  }
  delete_search_rows(con.db(), asset_id);
  insert_search_row(con.db(), *source);
}

void SearchRows::rebuild(Connection& con, const std::string& asset_id) {
  SQLite::Database& db = con.db();
  const auto source = read_search_source(db, asset_id);
  if (!source) {
    return;
  }
  if (m_route != Route::rowid_map || !m_built || !catch_up(db)) {
    // The delete the host's index serves, or (no index, no map that can be
    // trusted now) the one that reads the table; the map is read again
    // before the next transaction.
    m_built = false;
    delete_search_rows(db, asset_id);
    insert_search_row(db, *source);
    return;
  }
  // Rowid look-ups; a row that no longer holds the asset stays.
  SQLite::Statement remove(db, "DELETE FROM asset_search WHERE rowid = ? AND asset_id = ?");
  for (const std::int64_t rowid : rowids_of(asset_id)) {
    remove.reset();
    remove.bind(1, rowid);
    remove.bind(2, asset_id);
    if (remove.exec() > 0) {
      forget(asset_id, rowid);
    }
  }
  insert_search_row(db, *source);
  add(asset_id, db.getLastInsertRowid());
  m_top = read_top(db);
}

}  // namespace lorvane::store
