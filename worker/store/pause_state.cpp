/*
 * Reads, sets and clears the single-row pause record. Reading and clearing first check that the
 * table exists, so a database without it reads as not paused and clears nothing.
 */
#include "worker/store/pause_state.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "worker/store/schema_lookup.hpp"

namespace lorvane::store {

namespace {

bool has_pause_table(SQLite::Database& db) { return has_table(db, k_pause_table); }

}  // namespace

const char* pause_table_sql() {
  // The `CHECK (id = 1)` on the primary key allows one row at most, and that is what lets `ON
  // CONFLICT (id)` keep the first setter.
  return "CREATE TABLE IF NOT EXISTS worker_pause ("
         " id INTEGER PRIMARY KEY CHECK (id = 1),"
         " paused_at TEXT NOT NULL,"
         " paused_by TEXT NOT NULL DEFAULT '')";
}

std::optional<PauseState> read_pause(SQLite::Database& db) {
  if (!has_pause_table(db)) {
    return std::nullopt;
  }
  // The primary key's row: one look-up whatever the library holds.
  SQLite::Statement query(db, "SELECT paused_at, paused_by FROM worker_pause WHERE id = 1");
  if (!query.executeStep()) {
    return std::nullopt;
  }
  return PauseState{query.getColumn(0).getString(), query.getColumn(1).getString()};
}

bool set_pause(Connection& con, Microseconds now, const std::string& by) {
  // The table is created here too, so setting works even on a database whose table is missing.
  con.execute(pause_table_sql());
  SQLite::Statement insert(con.db(),
                           "INSERT INTO worker_pause (id, paused_at, paused_by) VALUES (1, ?, ?)"
                           " ON CONFLICT (id) DO NOTHING");
  insert.bind(1, format_iso_utc(now));
  insert.bind(2, by);
  // One changed row means this call set the pause. Zero means the conflict left an existing pause
  // untouched.
  return insert.exec() == 1;
}

bool clear_pause(Connection& con) {
  if (!has_pause_table(con.db())) {
    return false;
  }
  // Deletes every row, though at most one can exist. Returns true only when a row was actually
  // removed.
  return con.db().exec("DELETE FROM worker_pause") > 0;
}

}  // namespace lorvane::store
