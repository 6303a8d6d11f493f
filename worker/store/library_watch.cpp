/*
 * Carries out the watch's pass protocol. `pass_started` stores the pass connection's
 * `data_version` in `m_pass_start` and then compares the watcher's value with `m_mark`.
 * `quiet_so_far` reads the pass connection again and compares it with that start value.
 * `pass_ending` reads the watcher first and then checks for quiet before it keeps a new mark. If
 * the pass connection can't be read at the start, `m_pass_start` stays empty, and every later step
 * of that pass answers `changed` or not quiet.
 */
#include "worker/store/library_watch.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <exception>
#include <utility>

namespace lorvane::store {

std::int64_t data_version(SQLite::Database& db) {
  SQLite::Statement query(db, "PRAGMA data_version");
  query.executeStep();
  return query.getColumn(0).getInt64();
}

LibraryWatch::LibraryWatch(std::string db_path) : m_db_path(std::move(db_path)) {}

LibraryWatch::~LibraryWatch() = default;

std::optional<std::int64_t> LibraryWatch::watcher_version() {
  try {
    // The watcher opens on first use with a five-second busy timeout and is kept between passes.
    // After any failure it is dropped, so the next call opens it again.
    if (!m_watcher) {
      m_watcher = std::make_unique<SQLite::Database>(plain_file_path(m_db_path),
                                                     SQLite::OPEN_READONLY, 5000);
    }
    return data_version(*m_watcher);
  } catch (const std::exception&) {
    m_watcher.reset();
    return std::nullopt;
  }
}

LibraryState LibraryWatch::pass_started(Connection& pass) {
  try {
    m_pass_start = data_version(pass.db());
  } catch (const std::exception&) {
    m_pass_start.reset();
  }
  // Without a start value the watcher is not read at all, and the pass reports `changed`.
  const std::optional<std::int64_t> now = m_pass_start ? watcher_version() : std::nullopt;
  const bool unchanged = now && m_mark && *now == *m_mark;
  // A mark is used only once, so a pass that ends without leaving a new one makes the next pass
  // `changed`.
  m_mark.reset();
  return unchanged ? LibraryState::unchanged : LibraryState::changed;
}

bool LibraryWatch::quiet_so_far(Connection& pass) {
  try {
    return m_pass_start && data_version(pass.db()) == *m_pass_start;
  } catch (const std::exception&) {
    return false;
  }
}

void LibraryWatch::pass_ending(Connection& pass) {
  m_mark.reset();
  // The watcher is read before the pass connection is checked. If P1 still equals P0 after W1 was
  // taken, no foreign commit can be counted in W1.
  const std::optional<std::int64_t> seen = m_pass_start ? watcher_version() : std::nullopt;
  if (seen && quiet_so_far(pass)) {
    m_mark = seen;
  }
  m_pass_start.reset();
}

}  // namespace lorvane::store
