// A connection for the operator tools that change the shared database
// (re-queue, restore-names, re-embed, pause, the check's index).
//
// `open_for_writing(path)` opens the existing file at `path` (a plain path,
// never a URI) through the store, as the worker opens it: 5000 ms lock wait,
// foreign keys on, and an interrupt cuts a running statement or a lock wait
// short (worker/store/connection.hpp). It never creates the file and makes
// none of the worker's tables; it checks that the file is a database holding
// the host application's `assets` and `asset_ai` tables, and writes nothing.
// Fails with OpsError:
//   "database not found: {path}"
//   "cannot open database {path}: it is a directory" (or a named pipe, a
//                                 device or a socket: never opened)
//   "cannot open database {path}: {why}"   not a database, no permission
//   "no {table} table in {path}: the host application has not created its tables there"
// The caller owns the connection.
#pragma once

#include <string>

#include "worker/store/connection.hpp"

namespace lorvane::ops {

[[nodiscard]] store::Connection open_for_writing(const std::string& path);

}  // namespace lorvane::ops
