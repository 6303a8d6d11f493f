// The pause every worker on the database honours: while it is set, a worker
// finishes the asset in hand and then claims nothing until it is cleared.
// Kept in the worker's own table `worker_pause` (made by `connect` with the
// worker's other tables), so it outlives the workers and survives restarts:
//   id         always 1 (one row at most; no row: not paused)
//   paused_at  when it was set, in the worker's time form (timestamps.hpp)
//   paused_by  who set it, as the setter describes itself ("lorvane-pause
//              by alice", "the console")
// Set by `lorvane-pause` and the console, cleared by them; the host never
// touches it.
//
// `read_pause` reads it on any handle; a database without the table (one no
// worker of this version has opened) reads as not paused. `set_pause` and
// `clear_pause` make the table when missing and run in the caller's
// transaction or alone; a pause already set keeps its first time and
// setter. Failures propagate with the database's message.
#pragma once

#include <optional>
#include <string>

#include "worker/store/connection.hpp"
#include "worker/store/timestamps.hpp"

namespace SQLite {
class Database;
}

namespace lorvane::store {

inline constexpr const char* k_pause_table = "worker_pause";

struct PauseState {
  std::string paused_at;
  std::string paused_by;
  friend bool operator==(const PauseState&, const PauseState&) = default;
};

// The table's create statement, run by `connect` (create_owned_tables).
[[nodiscard]] const char* pause_table_sql();

// The pause when one is set; nothing otherwise.
[[nodiscard]] std::optional<PauseState> read_pause(SQLite::Database& db);

// Sets the pause (or leaves one already set as it is). Returns whether it
// was set by this call.
bool set_pause(Connection& con, Microseconds now, const std::string& by);

// Clears the pause. Returns whether one was set.
bool clear_pause(Connection& con);

}  // namespace lorvane::store
