// Test fixtures for the host application's side of the shared database.
//
// `TempDir` owns a fresh directory under the system's temp directory and
// removes it, with everything in it, when it goes. `create_host_database`
// lays out the host's tables (`assets`, `asset_ai`, `asset_search`) in a new
// or empty database file, in one of three variants; the FTS5 variant is
// tests/support/host_schema.sql, which scripts use too. The other helpers
// insert assets and read rows back, each through a short connection of its
// own (5000 ms lock wait, foreign keys off, as a host might leave them), so
// they see only committed data. `HeldLock` keeps a lock on the file from
// another connection for as long as a test needs.
//
// Failures throw std::runtime_error with SQLite's own message. Not
// thread-safe, except `HeldLock::release`, which may run on another thread
// while the test thread waits for the lock.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::test {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  // `name` inside the directory, as a text path.
  [[nodiscard]] std::string file(const std::string& name) const;

 private:
  std::filesystem::path m_path;
};

enum class HostSchema {
  fts5_search,         // host_schema.sql as it stands
  plain_search,        // `asset_search` as an ordinary table
  without_deleted_at,  // FTS5 search, and `assets` without a trash column
};

// Creates the host's tables in the file at `db_path` (created when missing).
void create_host_database(const std::string& db_path, HostSchema schema = HostSchema::fts5_search);

// The text of tests/support/host_schema.sql.
[[nodiscard]] std::string host_schema_sql();

using Text = std::optional<std::string>;

struct AssetRow {
  std::string id;
  Text project_id = "project-1";
  Text original_name = "photo.jpg";
  Text mime_type = "image/jpeg";
  Text storage_path = "/srv/projects/project-1/files/photo.jpg";
  Text storage_url = "/files/photo.jpg";
  Text sha256 = "1a2b3c4d5e6f";
  Text deleted_at = std::nullopt;
};

struct AiRow {
  Text status = "pending";
  Text caption = std::nullopt;
  Text tags_json = std::nullopt;
  Text model_version = std::nullopt;
  Text updated_at = "2024-05-01T12:00:00Z";
};

// Inserts the `assets` row and, when `ai` is given, its `asset_ai` row. A
// table without a `deleted_at` column gets no value for it.
void insert_asset(const std::string& db_path, const AssetRow& asset,
                  const std::optional<AiRow>& ai = AiRow{});

// Runs one or more statements separated by semicolons.
void execute_sql(const std::string& db_path, const std::string& sql);

// Every row of `sql` with `params` bound in order; each column by its name,
// holding its value as text (numbers converted, blobs as their bytes) or
// nothing for null.
using Row = std::map<std::string, Text>;
[[nodiscard]] std::vector<Row> query_rows(const std::string& db_path, const std::string& sql,
                                          const std::vector<Text>& params = {});
// The first row, or nothing when there is none.
[[nodiscard]] std::optional<Row> query_row(const std::string& db_path, const std::string& sql,
                                           const std::vector<Text>& params = {});

// Whether a writer could begin at this moment: "BEGIN IMMEDIATE" with no
// lock wait, on a connection of its own, rolled back at once. False while
// another connection holds the write lock.
[[nodiscard]] bool write_lock_free(const std::string& db_path);

// Holds a lock on the file from a connection of its own until `release` or
// destruction, which rolls the transaction back.
class HeldLock {
 public:
  // "BEGIN IMMEDIATE" (writers wait; readers go on) or "BEGIN EXCLUSIVE"
  // (everyone waits, as long as the file is not in WAL mode).
  enum class Kind { write, exclusive };
  HeldLock(const std::string& db_path, Kind kind);
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();

  void release();

 private:
  struct Handle;
  std::unique_ptr<Handle> m_handle;
};

}  // namespace lorvane::test
