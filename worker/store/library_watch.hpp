// Telling, cheaply, whether anyone but the worker itself changed the shared
// database since the worker last looked: SQLite's `PRAGMA data_version`,
// which on one connection changes whenever another connection commits.
//
// Each pass opens its own connection, so the watch keeps one more, opened
// read-only on the first pass and kept across passes, that only ever reads
// `data_version` (each read a moment's read lock, none held between). The
// worker's own commits go through the pass connection, whose own
// `data_version` they leave alone; so a pass that reads the pass
// connection's value at its start and again at its end, with the watching
// connection's value read in between, knows whether every change the
// watching connection saw in that time was the worker's own:
//
//   pass_started   pass connection (P0), then watcher (W): `unchanged` when
//                  W equals the mark left by the last quiet pass;
//   quiet_so_far   pass connection again: still P0, so nobody else has
//                  committed since the pass started (its look-up read the
//                  library the mark describes);
//   pass_ending    watcher (W1), then pass connection (P1): when P1 is
//                  still P0, W1 holds only the pass's own commits and
//                  becomes the mark; otherwise there is no mark, and the
//                  next pass starts `changed`.
//
// Nothing is ever taken as unchanged without that proof: a watcher that
// cannot be opened or read, or any failure of these reads, means `changed`
// (and no failure leaves here). One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "worker/store/connection.hpp"
#include "worker/store/job_lookup.hpp"

namespace lorvane::store {

class LibraryWatch {
 public:
  explicit LibraryWatch(std::string db_path);
  LibraryWatch(const LibraryWatch&) = delete;
  LibraryWatch& operator=(const LibraryWatch&) = delete;
  ~LibraryWatch();

  // Right after the pass's `connect`.
  [[nodiscard]] LibraryState pass_started(Connection& pass);
  // After the job query: whether no other connection has committed since
  // `pass_started`.
  [[nodiscard]] bool quiet_so_far(Connection& pass);
  // Once the pass's own commits are done, before its connection closes.
  void pass_ending(Connection& pass);

 private:
  [[nodiscard]] std::optional<std::int64_t> watcher_version();

  std::string m_db_path;
  std::unique_ptr<SQLite::Database> m_watcher;
  std::optional<std::int64_t> m_mark;
  std::optional<std::int64_t> m_pass_start;
};

// `PRAGMA data_version` on `con`: changes when another connection commits.
// Fails with the database's message.
[[nodiscard]] std::int64_t data_version(SQLite::Database& db);

}  // namespace lorvane::store
