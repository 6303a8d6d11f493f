// The host's trash, as the worker and every operator tool read it: an asset
// is in the trash while its `assets.deleted_at` is not null. A host whose
// `assets` has no `deleted_at` column has no trash, and no asset counts as
// deleted.
//
// `has_trash_column(db)` asks the database whether the column is there (a
// statement that fails with the database's own SQLite::Exception when the
// schema cannot be read); `trash_filter(db)` is the same answer as the job
// query's TrashFilter. `in_trash_sql(table)` and `not_in_trash_sql(table)`
// are the conditions on `table` (a table name or alias), fixed text without
// parameters. Thread-safe as the connection given is.
#pragma once

#include <string>
#include <string_view>

#include "worker/store/eligibility.hpp"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace lorvane::store {

[[nodiscard]] bool has_trash_column(SQLite::Database& db);
[[nodiscard]] TrashFilter trash_filter(SQLite::Database& db);

// "{table}.deleted_at IS NOT NULL"
[[nodiscard]] std::string in_trash_sql(std::string_view table);
// "{table}.deleted_at IS NULL"
[[nodiscard]] std::string not_in_trash_sql(std::string_view table);

}  // namespace lorvane::store
