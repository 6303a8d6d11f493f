/*
 * Classifies a failure as a passing database condition by its SQLite result code.
 */
#include "worker/store/database_condition.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace lorvane::store {

bool is_passing_database_condition(const std::exception& failure) {
  const auto* database_failure = dynamic_cast<const SQLite::Exception*>(&failure);
  if (database_failure == nullptr) {
    return false;
  }
  // Masking with 0xff keeps the primary code, so an extended code such as SQLITE_BUSY_SNAPSHOT
  // counts as busy.
  switch (database_failure->getErrorCode() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
      return true;
    default:
      return false;
  }
}

}  // namespace lorvane::store
