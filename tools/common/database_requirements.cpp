/*
 * Checks a database before the operator tools use it. `require_database_file` looks only at the
 * file's type. `require_host_tables` looks for the host application's tables on an open
 * connection.
 */
#include "tools/common/database_requirements.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <system_error>

#include "tools/common/ops_error.hpp"
#include "worker/common/file_access.hpp"
#include "worker/store/schema_lookup.hpp"

namespace lorvane::ops {

const char* special_file_kind(std::filesystem::file_type type) {
  return lorvane::special_file_kind(type);
}

void require_database_file(const std::string& path, const std::string& action) {
  std::error_code ec;
  // A status, not an open: opening a named pipe waits for a writer.
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    throw OpsError("database not found: " + path);
  }
  // `status` follows symbolic links, so a link to a directory is refused as a directory.
  if (std::filesystem::is_directory(status)) {
    throw OpsError("cannot " + action + " " + path + ": it is a directory");
  }
  if (const char* kind = special_file_kind(status.type())) {
    throw OpsError("cannot " + action + " " + path + ": it is " + kind + ", not a database file");
  }
}

void require_host_tables(SQLite::Database& db, const std::string& path) {
  // Tables are checked in this order, so when both are missing the message names `assets`.
  for (const char* table : {"assets", "asset_ai"}) {
    if (!store::has_table(db, table)) {
      throw OpsError(missing_host_table_message(table, path));
    }
  }
}

std::string missing_host_table_message(const std::string& table, const std::string& path) {
  return "no " + table + " table in " + path +
         ": the host application has not created its tables there";
}

}  // namespace lorvane::ops
