// The worker's log line of a recorded failure, written by the per-asset
// sequence and read back by the status tool, which shows why an asset failed
// when the database's failure records (store/failure_records.hpp) have no
// record of it: a record cut short, or a failure from before they existed.
//
// The line is "[worker] failed asset={asset_id}: {error}": `failure_message`
// gives the part after "[worker] ", which `log_line` prints (escaping
// control characters, so the text read back is the escaped text).
// `failure_line_prefix(asset_id)` is the whole line up to {error}; an id may
// itself hold ": ", so a reader matching several ids takes the longest
// prefix that matches. `k_failure_line_start` begins every such line, for a
// reader skipping the other lines cheaply. Pure functions; none fails.
#pragma once

#include <string>
#include <string_view>

namespace lorvane {

inline constexpr std::string_view k_failure_line_start = "[worker] failed asset=";

[[nodiscard]] std::string failure_message(const std::string& asset_id, const std::string& error);
[[nodiscard]] std::string failure_line_prefix(const std::string& asset_id);

}  // namespace lorvane
