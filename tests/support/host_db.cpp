/*
 * Implements the host-side test helpers over SQLiteCpp. Each helper opens its own connection to an
 * existing file, works, and closes it when it returns. `create_host_database` alone may create the
 * file and loads the schema script. `HeldLock` keeps one connection open inside a transaction
 * until released.
 */
#include "tests/support/host_db.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace lorvane::test {

namespace {

// Passed to SQLite as the busy timeout, so a locked file is retried for up to this long before an
// error.
constexpr int k_lock_wait_ms = 5000;

SQLite::Database open_existing(const std::string& db_path) {
  return SQLite::Database(db_path, SQLite::OPEN_READWRITE, k_lock_wait_ms);
}

// An unset value binds SQL NULL, not an empty string.
void bind_text(SQLite::Statement& statement, int index, const Text& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

}  // namespace

// mkdtemp fills in the X's of `pattern` in place and creates the directory with it.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lorvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  m_path = pattern;
}

// Errors are swallowed so the destructor never throws.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::file(const std::string& name) const { return (m_path / name).string(); }

// Reads the file whose path the build supplies as LORVANE_HOST_SCHEMA_SQL.
std::string host_schema_sql() {
  std::ifstream file(LORVANE_HOST_SCHEMA_SQL);
  if (!file) {
    throw std::runtime_error(std::string("cannot read ") + LORVANE_HOST_SCHEMA_SQL);
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The full script always runs first; each variant then alters its result. plain_search swaps
// `asset_search` for an ordinary table with five text columns, and without_deleted_at drops the
// trash column.
void create_host_database(const std::string& db_path, HostSchema schema) {
  SQLite::Database db(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, k_lock_wait_ms);
  db.exec(host_schema_sql());
  if (schema == HostSchema::plain_search) {
    db.exec(
        "DROP TABLE asset_search;"
        "CREATE TABLE asset_search (asset_id TEXT, project_id TEXT, original_name TEXT,"
        " caption TEXT, tags TEXT)");
  } else if (schema == HostSchema::without_deleted_at) {
    db.exec("ALTER TABLE assets DROP COLUMN deleted_at");
  }
}

void insert_asset(const std::string& db_path, const AssetRow& asset,
                  const std::optional<AiRow>& ai) {
  auto db = open_existing(db_path);
  // The eighth placeholder and column appear only when `deleted_at` is set. An unset one therefore
  // works against a schema without that column.
  const bool with_trash = asset.deleted_at.has_value();
  SQLite::Statement insert(
      db, std::string("INSERT INTO assets (id, project_id, original_name, mime_type, storage_path,"
                      " storage_url, sha256") +
              (with_trash ? ", deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                          : ") VALUES (?, ?, ?, ?, ?, ?, ?)"));
  insert.bind(1, asset.id);
  bind_text(insert, 2, asset.project_id);
  bind_text(insert, 3, asset.original_name);
  bind_text(insert, 4, asset.mime_type);
  bind_text(insert, 5, asset.storage_path);
  bind_text(insert, 6, asset.storage_url);
  bind_text(insert, 7, asset.sha256);
  if (with_trash) {
    bind_text(insert, 8, asset.deleted_at);
  }
  insert.exec();
  if (!ai) {
    return;
  }
  SQLite::Statement insert_ai(db,
                              "INSERT INTO asset_ai (asset_id, status, caption, tags_json,"
                              " model_version, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
  insert_ai.bind(1, asset.id);
  bind_text(insert_ai, 2, ai->status);
  bind_text(insert_ai, 3, ai->caption);
  bind_text(insert_ai, 4, ai->tags_json);
  bind_text(insert_ai, 5, ai->model_version);
  bind_text(insert_ai, 6, ai->updated_at);
  insert_ai.exec();
}

void execute_sql(const std::string& db_path, const std::string& sql) {
  auto db = open_existing(db_path);
  db.exec(sql);
}

std::vector<Row> query_rows(const std::string& db_path, const std::string& sql,
                            const std::vector<Text>& params) {
  auto db = open_existing(db_path);
  SQLite::Statement query(db, sql);
  for (std::size_t i = 0; i < params.size(); ++i) {
    bind_text(query, static_cast<int>(i + 1), params[i]);
  }
  std::vector<Row> rows;
  while (query.executeStep()) {
    Row row;
    for (int column = 0; column < query.getColumnCount(); ++column) {
      const auto value = query.getColumn(column);
      // Rows are keyed by column name, so two columns with the same name collapse into one and the
      // later column wins.
      row[value.getName()] = value.isNull() ? Text{} : Text{value.getString()};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<Row> query_row(const std::string& db_path, const std::string& sql,
                             const std::vector<Text>& params) {
  auto rows = query_rows(db_path, sql, params);
  if (rows.empty()) {
    return std::nullopt;
  }
  return std::move(rows.front());
}

// A busy timeout of 0 makes BEGIN IMMEDIATE fail at once instead of waiting. Any SQLite exception
// from it is read as a held lock.
bool write_lock_free(const std::string& db_path) {
  SQLite::Database db(db_path, SQLite::OPEN_READWRITE, 0);
  try {
    db.exec("BEGIN IMMEDIATE");
  } catch (const SQLite::Exception&) {
    return false;
  }
  db.exec("ROLLBACK");
  return true;
}

// Keeps the SQLiteCpp type out of the header.
struct HeldLock::Handle {
  SQLite::Database db;
};

// The BEGIN runs in the constructor, so the lock is held once it returns. The 5000 ms wait applies
// if someone else holds it first.
HeldLock::HeldLock(const std::string& db_path, Kind kind)
    : m_handle(std::make_unique<Handle>(Handle{open_existing(db_path)})) {
  m_handle->db.exec(kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE");
}

HeldLock::~HeldLock() { release(); }

// Destroying the connection rolls back its open transaction and frees the lock. A second call
// resets an empty pointer and does nothing.
void HeldLock::release() { m_handle.reset(); }

}  // namespace lorvane::test
