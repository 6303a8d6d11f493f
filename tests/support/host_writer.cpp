/*
 * Simulates a host that keeps writing to the shared database on a background thread. Each loop
 * inserts a video asset with its ai and search rows in one transaction. With long holds enabled,
 * it sometimes keeps that transaction open for two seconds. It counts writes, lock timeouts and
 * long holds, and records the longest time a write took, excluding its own deliberate hold. The
 * destructor raises the stop flag and joins, so the loop ends after its current iteration.
 */
#include "tests/support/host_writer.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

namespace lorvane::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One host write: a video asset, its ai row, its search row, and an update.
void write_host_rows(SQLite::Database& db, const std::string& id) {
  // Each statement has one placeholder, bound to the same id.
  for (const char* sql :
       {"INSERT INTO assets(id, mime_type, storage_path) VALUES (?, 'video/mp4', '/x')",
        "INSERT INTO asset_ai(asset_id, status, updated_at) VALUES (?, 'done', 'x')",
        "INSERT INTO asset_search(asset_id, caption) VALUES (?, 'host row')",
        "UPDATE asset_ai SET model_version = 'host' WHERE asset_id = ?"}) {
    SQLite::Statement statement(db, sql);
    statement.bind(1, id);
    statement.exec();
  }
}

}  // namespace

HostWriter::HostWriter(const std::string& db_path, LongHolds long_holds)
    : m_thread([this, db_path, long_holds] { run(db_path, long_holds); }) {}

HostWriter::~HostWriter() {
  m_stop = true;
  m_thread.join();
}

void HostWriter::run(const std::string& db_path, LongHolds long_holds) {
  SQLite::Database db(db_path, SQLite::OPEN_READWRITE, 5000);
  int n = 0;
  // The first long hold comes after 300 ms, each later one 1500 ms after the previous hold ended.
  auto next_long_hold = Clock::now() + 300ms;
  while (!m_stop) {
    const std::string id = "host-" + std::to_string(n++);
    const auto start = Clock::now();
    Clock::duration held{0};
    try {
      SQLite::Transaction tx(db);
      write_host_rows(db, id);
      if (long_holds == LongHolds::yes && Clock::now() > next_long_hold) {
        const auto hold_start = Clock::now();
        std::this_thread::sleep_for(2s);
        held = Clock::now() - hold_start;
        ++m_long_holds;
        next_long_hold = Clock::now() + 1500ms;
      }
      // A failed statement or commit skips to the catch. The transaction's destructor then rolls
      // back the partial rows, and the next loop uses a fresh id.
      tx.commit();
      ++m_writes;
    } catch (const SQLite::Exception&) {
      // A lock wait that ran out: the host tries again, as a host would.
      ++m_timeouts;
    }
    // The deliberate hold is subtracted, so only waiting and writing count: a 2.004 s iteration
    // that held for 2 s records 4000 us.
    const auto waited =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start - held);
    m_longest_wait_us = std::max<long long>(m_longest_wait_us, waited.count());
    // The short pause between writes leaves room for other connections to take the lock.
    std::this_thread::sleep_for(3ms);
  }
}

}  // namespace lorvane::test
