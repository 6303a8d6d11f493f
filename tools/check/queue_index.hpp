// The index of the host's that serves the worker's queue: asset_ai(status,
// updated_at). The worker never creates it (the host's tables are the
// host's); `lorvane-check --create-index` shows what creating it would do,
// and with --apply creates it.
//
// `has_queue_index(db)`: whether asset_ai has an index whose first two
// columns are status and updated_at, in that order (a longer one serves as
// well). `create_queue_index(path, dry_run)` opens the existing file for
// writing (tools/common/writable_database.hpp, which fails with OpsError
// for a missing file or missing host tables) and, unless such an index is
// there, runs queue_index_sql() when `dry_run` is DryRun::no; it returns
// what it found and did, in lines for the operator. SQLite's failures (a
// lock held longer than the wait) propagate as SQLite::Exception; nothing
// is half made.
#pragma once

#include <string>

#include "tools/common/dry_run.hpp"

namespace SQLite {
class Database;
}

namespace lorvane::ops {

inline constexpr const char* k_queue_index_name = "asset_ai_status_updated_idx";

// "CREATE INDEX IF NOT EXISTS asset_ai_status_updated_idx ON asset_ai(status, updated_at)"
[[nodiscard]] std::string queue_index_sql();

[[nodiscard]] bool has_queue_index(SQLite::Database& db);

[[nodiscard]] std::string create_queue_index(const std::string& path, DryRun dry_run);

}  // namespace lorvane::ops
