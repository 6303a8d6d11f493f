/*
 * Builds the trash checks around one column name: its presence in assets, and null tests of it on
 * a given table or alias.
 */
#include "worker/store/trash.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "worker/store/schema_lookup.hpp"

namespace lorvane::store {

namespace {

constexpr std::string_view k_trash_column = "deleted_at";

}  // namespace

bool has_trash_column(SQLite::Database& db) {
  return has_column(db, "assets", std::string(k_trash_column));
}

TrashFilter trash_filter(SQLite::Database& db) {
  return has_trash_column(db) ? TrashFilter::on : TrashFilter::off;
}

// The table text is pasted in unquoted, so it must be a plain name or alias.
std::string in_trash_sql(std::string_view table) {
  return std::string(table) + "." + std::string(k_trash_column) + " IS NOT NULL";
}

std::string not_in_trash_sql(std::string_view table) {
  return std::string(table) + "." + std::string(k_trash_column) + " IS NULL";
}

}  // namespace lorvane::store
