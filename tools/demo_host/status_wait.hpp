// Waiting for the worker: polls `asset_ai` until no asset is "pending" or
// "processing".
//
// `count_statuses(db_path)` returns how many `asset_ai` rows hold each
// status (a null status counts as "null"). `wait_until_settled(db_path,
// timeout_s, report)` polls every 250 ms, each time through a short
// connection of its own so the worker is never held up, calls `report`
// with a progress line whenever the counts change, and returns true once
// nothing waits, false when `timeout_s` seconds have passed first. Database
// failures (no such table, a file that is not a database) throw
// SQLite::Exception with SQLite's message. Not thread-safe.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace lorvane::demo {

using StatusCounts = std::map<std::string, long long>;

[[nodiscard]] StatusCounts count_statuses(const std::string& db_path);

// "3 done, 1 failed, 2 pending" in the order done, failed, processing,
// pending, then any other status by name.
[[nodiscard]] std::string describe_counts(const StatusCounts& counts);

[[nodiscard]] bool wait_until_settled(const std::string& db_path, double timeout_s,
                                      const std::function<void(std::string_view)>& report);

}  // namespace lorvane::demo
