#include "tools/common/readonly_database.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tools/common/database_requirements.hpp"
#include "tools/common/ops_error.hpp"
#include "worker/common/text.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/schema_lookup.hpp"

namespace lorvane::ops {

namespace {

constexpr int k_lock_wait_ms = 1000;

// Whether the file's header marks it as a WAL-mode database (bytes 18 and
// 19, the write and read versions, both 2).
// Opened without blocking, and only read when it is a regular file, so a
// path swapped for a named pipe meanwhile cannot hold the tool.
bool is_wal_database(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  char header[20] = {};
  const bool read_whole =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  return read_whole && header[18] == 2 && header[19] == 2;
}

// "file:" and the absolute path, percent-encoded but for unreserved bytes
// and "/", then "?immutable=1".
std::string immutable_uri(const std::string& path) {
  return "file:" + percent_encode(std::filesystem::absolute(path).string(), "/") + "?immutable=1";
}

// A read-only connection to a WAL-mode database makes its -wal and -shm
// files when they are missing, and leaves them behind. They are missing only
// when no connection has the database open, and then the main file holds
// every committed page: it is read as immutable (no lock, no side file).
std::unique_ptr<SQLite::Database> open_without_side_files(const std::string& path) {
  std::error_code ec;
  if (is_wal_database(path) && !std::filesystem::exists(path + "-wal", ec)) {
    return std::make_unique<SQLite::Database>(immutable_uri(path),
                                              SQLite::OPEN_READONLY | SQLite::OPEN_URI);
  }
  return std::make_unique<SQLite::Database>(store::plain_file_path(path), SQLite::OPEN_READONLY,
                                            k_lock_wait_ms);
}

}  // namespace

ReadOnlyDatabase ReadOnlyDatabase::open(const std::string& path) {
  require_database_file(path, "read database");
  try {
    auto db = open_without_side_files(path);
    // Reading the schema is what finds a file that is not a database.
    SQLite::Statement probe(*db, "SELECT count(*) FROM sqlite_master");
    probe.executeStep();
    return ReadOnlyDatabase(path, std::move(db));
  } catch (const SQLite::Exception& e) {
    throw OpsError("cannot read database " + path + ": " + e.what());
  }
}

ReadOnlyDatabase::ReadOnlyDatabase(std::string path, std::unique_ptr<SQLite::Database> db)
    : m_path(std::move(path)), m_db(std::move(db)) {}
ReadOnlyDatabase::ReadOnlyDatabase(ReadOnlyDatabase&&) noexcept = default;
ReadOnlyDatabase& ReadOnlyDatabase::operator=(ReadOnlyDatabase&&) noexcept = default;
ReadOnlyDatabase::~ReadOnlyDatabase() = default;

bool ReadOnlyDatabase::has_table(const std::string& name) { return store::has_table(*m_db, name); }

bool ReadOnlyDatabase::has_column(const std::string& table, const std::string& column) {
  return store::has_column(*m_db, table, column);
}

bool ReadOnlyDatabase::is_fts5(const std::string& table) {
  SQLite::Statement query(*m_db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, table);
  if (!query.executeStep() || query.getColumn(0).isNull()) {
    return false;
  }
  const std::string sql = to_lower(query.getColumn(0).getString());
  return starts_with(sql, "create virtual table") && sql.find("fts5") != std::string::npos;
}

bool ReadOnlyDatabase::has_worker_tables() {
  return has_table("asset_embeddings") && has_table("asset_segments");
}

std::int64_t ReadOnlyDatabase::data_version() {
  SQLite::Statement version(*m_db, "PRAGMA data_version");
  version.executeStep();
  return version.getColumn(0).getInt64();
}

SQLite::Database& ReadOnlyDatabase::db() { return *m_db; }

void use_sqlite_without_memory_statistics() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

std::string worker_not_run_message(const std::string& path) {
  return "the worker has not run on " + path +
         " yet: it has no asset_embeddings or asset_segments table";
}

}  // namespace lorvane::ops
