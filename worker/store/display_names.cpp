/*
 * Lists the original names of every other asset that end with a given suffix.
 */
#include "worker/store/display_names.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

namespace lorvane::store {

std::set<std::string> other_assets_names_ending_with(Connection& con, const std::string& asset_id,
                                                     const std::string& suffix) {
  // Compared as bytes, as the link names on disk are.
  SQLite::Statement query(
      con.db(),
      "SELECT original_name FROM assets WHERE id IS NOT ?1 AND original_name IS NOT NULL "
      "AND length(CAST(original_name AS BLOB)) >= length(CAST(?2 AS BLOB)) "
      "AND substr(CAST(original_name AS BLOB), -length(CAST(?2 AS BLOB))) = CAST(?2 AS BLOB)");
  // The numbered parameters let each bound value serve every place it appears; IS NOT, unlike !=,
  // still compares a row whose id is null.
  query.bind(1, asset_id);
  query.bind(2, suffix);
  std::set<std::string> names;
  // A set, so two assets holding the same name give one entry.
  while (query.executeStep()) {
    names.insert(query.getColumn(0).getString());
  }
  return names;
}

}  // namespace lorvane::store
