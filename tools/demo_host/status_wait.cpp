/*
 * Counts `asset_ai` rows per status with one GROUP BY query on a fresh connection per call. It
 * formats the counts as a progress line, known statuses first, and polls until nothing is pending
 * or processing, or until the deadline passes. `wait_until_settled` keeps the last counts it
 * reported, so `report` is called on the first poll and afterwards only when some count changes.
 */
#include "tools/demo_host/status_wait.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "tools/demo_host/host_database.hpp"

namespace lorvane::demo {

namespace {

constexpr std::chrono::milliseconds k_poll{250};
// The fixed order in which `describe_counts` lists these statuses before any others.
constexpr std::array<std::string_view, 4> k_known = {"done", "failed", "processing", "pending"};

// Any status besides these two, including "failed" or "null", counts as settled.
bool waiting(const StatusCounts& counts) {
  return counts.count("pending") > 0 || counts.count("processing") > 0;
}

}  // namespace

StatusCounts count_statuses(const std::string& db_path) {
  // The connection lives only for this call and is closed when the pointer goes out of scope at
  // return.
  const std::unique_ptr<SQLite::Database> db = open_host_database(db_path);
  SQLite::Statement query(*db,
                          "SELECT coalesce(status, 'null'), count(*) FROM asset_ai GROUP BY 1");
  StatusCounts counts;
  while (query.executeStep()) {
    counts[query.getColumn(0).getString()] = query.getColumn(1).getInt64();
  }
  return counts;
}

std::string describe_counts(const StatusCounts& counts) {
  std::string text;
  const auto add = [&text](const std::string& status, long long count) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + status;
  };
  for (const std::string_view status : k_known) {
    if (const auto found = counts.find(std::string(status)); found != counts.end()) {
      add(found->first, found->second);
    }
  }
  for (const auto& [status, count] : counts) {
    // Statuses outside k_known come after the known ones, in the map's alphabetical key order.
    if (std::find(k_known.begin(), k_known.end(), status) == k_known.end()) {
      add(status, count);
    }
  }
  // An empty map, as from an empty table, gives "no assets" rather than an empty line.
  return text.empty() ? "no assets" : text;
}

bool wait_until_settled(const std::string& db_path, double timeout_s,
                        const std::function<void(std::string_view)>& report) {
  // The timeout may be fractional. A timeout of 0 still allows exactly one poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  StatusCounts last;
  bool first = true;
  while (true) {
    const StatusCounts counts = count_statuses(db_path);
    // `first` forces a report on the first poll even when the counts are empty.
    if (first || counts != last) {
      report(describe_counts(counts));
      last = counts;
      first = false;
    }
    // The settled check comes before the deadline check, so counts that settle on the last poll
    // still return true.
    if (!waiting(counts)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(k_poll);
  }
}

}  // namespace lorvane::demo
