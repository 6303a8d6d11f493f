#include "worker/store/connection.hpp"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "worker/common/interrupt.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/host_names.hpp"
#include "worker/store/pause_state.hpp"

namespace lorvane::store {

namespace {

constexpr int k_lock_wait_ms = 5000;

// In WAL mode the connection whose commit finds the log this long copies it
// back into the database file, inside its COMMIT. SQLite's own length is
// 1,000 pages; the worker's connections do it at a quarter of that, after
// their own commits (the write lock already released), so that a host
// writing with the default rarely finds the log that long and its writes do
// not pay for the copy: at a million assets that copy is most of a host
// write's worst times.
constexpr int k_wal_pages_before_copy = 250;

constexpr const char* k_pragmas[] = {
    "PRAGMA foreign_keys = ON",
    "PRAGMA busy_timeout = 5000",
};

// The worker's own tables and their index, created when missing and never
// altered: the embedding of an asset's caption, and one outline per
// confirmed tag.
constexpr const char* k_owned_tables[] = {
    "CREATE TABLE IF NOT EXISTS asset_embeddings ("
    " asset_id TEXT PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,"
    " model TEXT NOT NULL,"
    " dim INTEGER NOT NULL,"
    " embedding BLOB,"
    " updated_at TEXT NOT NULL DEFAULT (datetime('now')))",
    "CREATE TABLE IF NOT EXISTS asset_segments ("
    " asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,"
    " tag TEXT NOT NULL,"
    " svg TEXT,"
    " bbox_json TEXT,"
    " updated_at TEXT NOT NULL DEFAULT (datetime('now')),"
    " PRIMARY KEY (asset_id, tag))",
    "CREATE INDEX IF NOT EXISTS asset_segments_tag_idx ON asset_segments(tag)",
};

// Debian's SQLite reads any file name beginning "file:" as a URI. Turn that
// off for the process while SQLite is not yet initialised; when something
// else initialised it first, the call is refused and `plain_file_path` still
// keeps such a name a plain file.
void turn_off_uri_file_names() {
  static const int k_config_result = sqlite3_config(SQLITE_CONFIG_URI, 0);
  (void)k_config_result;
}

void wake_connection(void* handle) { sqlite3_interrupt(static_cast<sqlite3*>(handle)); }

// The lock wait of busy_timeout, in the same steps as SQLite's own, that
// also gives up as soon as an interrupt is requested: sqlite3_interrupt
// stops a running statement but not a statement sleeping on a lock.
int wait_for_lock(void*, int count) {
  constexpr int k_delays_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int k_steps = sizeof k_delays_ms / sizeof k_delays_ms[0];
  if (interrupt_requested()) {
    return 0;
  }
  int waited_ms = 0;
  for (int i = 0; i < count && i < k_steps; ++i) {
    waited_ms += k_delays_ms[i];
  }
  if (count > k_steps) {
    waited_ms += k_delays_ms[k_steps - 1] * (count - k_steps);
  }
  const int delay_ms =
      std::min(k_delays_ms[std::min(count, k_steps - 1)], k_lock_wait_ms - waited_ms);
  if (delay_ms <= 0) {
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  return interrupt_requested() ? 0 : 1;
}

}  // namespace

// A relative path that SQLite would take for a URI ("file:x.db") gets a
// leading "./", which names the same file and is never a URI.
std::string plain_file_path(const std::string& path) {
  if (path.rfind("file:", 0) == 0) {
    return "./" + path;
  }
  return path;
}

Connection::Connection(std::unique_ptr<SQLite::Database> db) : m_db(std::move(db)) {
  if (m_db) {
    set_interrupt_waker(&wake_connection, m_db->getHandle());
  }
}

Connection::Connection(Connection&& other) noexcept : m_db(std::move(other.m_db)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    m_db = std::move(other.m_db);
    if (m_db) {
      set_interrupt_waker(&wake_connection, m_db->getHandle());
    }
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::execute(const std::string& sql) { db().exec(sql); }

bool Connection::in_transaction() const {
  return m_db != nullptr && sqlite3_get_autocommit(m_db->getHandle()) == 0;
}

void Connection::close() noexcept {
  if (!m_db) {
    return;
  }
  set_interrupt_waker(nullptr, nullptr);
  // Closing discards a transaction still open; a failure to close is ignored.
  m_db.reset();
}

SQLite::Database& Connection::db() {
  if (!m_db) {
    throw std::logic_error("database connection is closed");
  }
  return *m_db;
}

namespace {

// Opens `db_path` with `flags`, the lock wait in force from the opening on,
// then foreign keys and the interrupt-aware lock wait.
Connection open_connection(const std::string& db_path, int flags) {
  turn_off_uri_file_names();
  auto db = std::make_unique<SQLite::Database>(plain_file_path(db_path), flags, k_lock_wait_ms);
  Connection con(std::move(db));
  for (const char* pragma : k_pragmas) {
    con.execute(pragma);
  }
  sqlite3_busy_handler(con.db().getHandle(), &wait_for_lock, nullptr);
  return con;
}

}  // namespace

Connection connect(const std::string& db_path) {
  Connection con = open_connection(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  sqlite3_wal_autocheckpoint(con.db().getHandle(), k_wal_pages_before_copy);
  create_owned_tables(con);
  return con;
}

Connection open_existing(const std::string& db_path) {
  return open_connection(db_path, SQLite::OPEN_READWRITE);
}

void create_owned_tables(Connection& con) {
  for (const char* statement : k_owned_tables) {
    con.execute(statement);
  }
  for (const char* statement : failure_records_schema()) {
    con.execute(statement);
  }
  con.execute(host_names_schema());
  con.execute(claim_table_sql());
  con.execute(pause_table_sql());
}

}  // namespace lorvane::store
