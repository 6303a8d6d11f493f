// The failed assets, a page at a time, each with why it failed: the one
// reader of that list, which lorvane-status, the console's failures page and
// lorvane-gallery --failed call.
//
// `read_failed_assets(db, query)` returns the rows of `query.list`, newest
// first (`asset_ai.updated_at` descending, the asset id ascending among
// equal times):
// - FailedList::failed: the assets whose `asset_ai.status` is "failed".
//   FailedScope::all_rows takes every such row, with or without an `assets`
//   row (no name then); FailedScope::library only those with an `assets` row
//   outside the host's trash (store/trash.hpp), which `project`
//   (`assets.project_id` equal to it) and `tag` (an item of tags_json equal
//   to it, or to it lower-cased, as the worker stores tags) narrow further.
//   `since` keeps those whose newest failure record was recorded at or after
//   it (store::failed_within_sql, the re-queue tool's --since), or, in a
//   database without the records, whose `updated_at` is; `reason` keeps
//   those whose newest failure record's reason holds the text (ASCII case
//   ignored), and narrows nothing in a database without the records. Each
//   row carries its newest "failed" record's reason, time and the re-queues
//   right before it (store/failure_records.hpp) when it has one.
// - FailedList::requeued: the standing re-queues (store::standing_requeues)
//   among the newest `requeues_window` of them, narrowed by `since` (recorded
//   at or after) and `reason` as above; `updated_at` and `recorded_at` are
//   the record's time. Only `since` and `reason` apply to this list: any
//   other narrowing (a scope, a project, a tag) is the caller's mistake and
//   fails with std::invalid_argument. Empty in a database without records.
// The page is the rows from `offset` on, at most `page_size` of them
// (nothing: all of them). `more` tells whether a row follows the page (one
// row more than the page is asked for). `total` counts every row of the list
// with CountTotal::yes (one statement more), and is 0 otherwise. `reasons_kept`
// tells whether the database has the worker's failure records.
//
// The worker's log, the reasons' source for failures from before the worker
// kept its records, is read apart, once for the whole list:
// attach_failure_reasons (failure_log.hpp) fills the reasons still missing.
//
// `failure_history(db, asset_id)` is every failure record of one asset,
// newest first; none in a database without the records.
//
// Both need `assets` and `asset_ai` (OpsError naming what is missing, as
// require_host_tables says it); a statement fails with SQLite::Exception
// carrying the database's message. Reads only; each statement is finished
// before the next, and the rows and their records are read by separate
// statements (a commit in between can leave a row without its record).
// One thread at a time per connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/report_text.hpp"
#include "worker/store/failure_records.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

struct FailedAsset {
  std::string asset_id;
  Text original_name;
  Text model_version;
  Text updated_at;
  // The worker's failure text: from its failure record in the database
  // (worker/store/failure_records.hpp), else from a worker log when one was
  // read (failure_log.hpp).
  Text reason;
  // From the failure record: when it was recorded and the re-queues right
  // before it; nothing without a record.
  Text recorded_at;
  std::optional<std::int64_t> transient_in_row;
};

enum class FailedList { failed, requeued };
enum class FailedScope { all_rows, library };
enum class CountTotal { no, yes };

// The standing re-queues read by default, of which a requeued list is made.
inline constexpr std::int64_t k_requeues_window = 1000;

struct FailedAssetQuery {
  FailedList list = FailedList::failed;
  FailedScope scope = FailedScope::all_rows;
  std::optional<std::string> project;
  std::optional<std::string> tag;
  // In the worker's time form (time_argument.hpp parses the operator's).
  std::optional<std::string> since;
  std::optional<std::string> reason;  // text the reason holds
  std::int64_t offset = 0;
  std::optional<std::int64_t> page_size;  // nothing: every row from `offset`
  CountTotal count = CountTotal::no;
  std::int64_t requeues_window = k_requeues_window;
};

struct FailedAssetPage {
  std::vector<FailedAsset> failures;
  std::int64_t total = 0;  // with CountTotal::yes
  bool more = false;
  bool reasons_kept = false;
};

[[nodiscard]] FailedAssetPage read_failed_assets(ReadOnlyDatabase& db,
                                                 const FailedAssetQuery& query);

[[nodiscard]] std::vector<store::FailureRecord> failure_history(ReadOnlyDatabase& db,
                                                                const std::string& asset_id);

}  // namespace lorvane::ops
