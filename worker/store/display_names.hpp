// The display names other assets hold now, for the alias clean-up: a link
// that is another asset's current alias is never removed.
//
// `other_assets_names_ending_with(con, asset_id, suffix)` returns the
// `assets.original_name` of every asset but `asset_id` whose name ends with
// `suffix` (exact, case-sensitive; a null name is none), in one statement
// run inside whatever transaction the caller has open. Fails with the
// database's own message (SQLite::Exception). One thread.
#pragma once

#include <set>
#include <string>

#include "worker/store/connection.hpp"

namespace lorvane::store {

[[nodiscard]] std::set<std::string> other_assets_names_ending_with(Connection& con,
                                                                   const std::string& asset_id,
                                                                   const std::string& suffix);

}  // namespace lorvane::store
