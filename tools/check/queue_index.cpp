/*
 * Answers whether asset_ai already has the queue index and, when asked, builds it.
 * create_queue_index opens the file for writing and returns at once when has_queue_index finds a
 * matching index. Otherwise it counts asset_ai's rows so the operator can judge the cost. Only on
 * DryRun::no does it run queue_index_sql(), timing the build.
 */
#include "tools/check/queue_index.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>

#include "tools/common/writable_database.hpp"

namespace lorvane::ops {

std::string queue_index_sql() {
  return std::string("CREATE INDEX IF NOT EXISTS ") + k_queue_index_name +
         " ON asset_ai(status, updated_at)";
}

bool has_queue_index(SQLite::Database& db) {
  // Matches on column positions, not on the index name: an index under any name whose columns 0
  // and 1 are status and updated_at counts, whatever columns follow.
  SQLite::Statement indexes(
      db,
      "SELECT count(*) FROM pragma_index_list('asset_ai') AS il"
      " WHERE (SELECT name FROM pragma_index_info(il.name) WHERE seqno = 0) = 'status'"
      " AND (SELECT name FROM pragma_index_info(il.name) WHERE seqno = 1) = 'updated_at'");
  indexes.executeStep();
  return indexes.getColumn(0).getInt64() > 0;
}

std::string create_queue_index(const std::string& path, DryRun dry_run) {
  store::Connection con = open_for_writing(path);
  if (has_queue_index(con.db())) {
    return "asset_ai already has an index on (status, updated_at): nothing to do\n";
  }
  // The row count only feeds the message; counting takes no write lock.
  std::int64_t rows = 0;
  {
    SQLite::Statement count(con.db(), "SELECT count(*) FROM asset_ai");
    count.executeStep();
    rows = count.getColumn(0).getInt64();
  }
  const std::string sql = queue_index_sql() + ";";
  if (dry_run == DryRun::yes) {
    return "would run on " + path + " (" + std::to_string(rows) + " asset_ai rows):\n  " + sql +
           "\nit takes the write lock while it builds (seconds at a million rows): the host and "
           "the worker wait;"
           "\nrun again with --apply to create it\n";
  }
  const auto begin = std::chrono::steady_clock::now();
  con.db().exec(sql);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Two decimals: a build of 1.234 seconds prints "1.23 s".
  char took[64];
  std::snprintf(took, sizeof took, "%.2f s", seconds);
  return "created on " + path + " (" + std::to_string(rows) + " asset_ai rows) in " + took +
         ":\n  " + sql + "\n";
}

}  // namespace lorvane::ops
