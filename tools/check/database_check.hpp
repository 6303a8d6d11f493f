// lorvane-check's look at the shared database, read-only: which file the
// worker would open, whether it is there and is a database, whether the
// worker may write it and its folder, the host application's tables and the
// columns the worker reads, a key on assets(id) for the worker's foreign
// keys, the worker's own tables, the journal mode, and the job query: the
// plan SQLite makes for it, whether an index of the host's serves it, and
// what an idle pass costs at the database's current size.
//
// `check_database(path, origin, settings, report)` adds findings in the area
// "database"; `origin` says where the path came from ("--db",
// "LORVANE_DB_PATH" or "the default"). It returns the open read-only
// connection when the file opened, for the folder checks, else nothing.
// Never creates or changes the file; waits at most a second for a lock.
// Failures of single statements become problems; never throws.
#pragma once

#include <optional>
#include <string>

#include "tools/check/check_report.hpp"
#include "tools/common/readonly_database.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

struct DatabaseChoice {
  std::string path;
  std::string origin;  // "--db", "LORVANE_DB_PATH" or "the default"
  // The program runs from an installed prefix: the folder above its own
  // holds neither a checkout nor a build.
  bool installed = false;
};

// The database the worker would use: `db_option` (--db) when given, else
// LORVANE_DB_PATH (an empty value kept as it is), else the default beside
// the program named by `argv0`.
[[nodiscard]] DatabaseChoice choose_database(const std::optional<std::string>& db_option,
                                             const SettingsSource& settings,
                                             const std::string& argv0);

[[nodiscard]] std::optional<ReadOnlyDatabase> check_database(const DatabaseChoice& choice,
                                                             const SettingsSource& settings,
                                                             CheckReport& report);

}  // namespace lorvane::ops
