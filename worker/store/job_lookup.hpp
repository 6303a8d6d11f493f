// Finding the next job at the same cost in a library of a million assets as
// in one of ten thousand.
//
// The job is the oldest eligible asset (eligibility.hpp). With an index on
// `asset_ai` whose first columns are (status, updated_at), the host's
// recommended `asset_ai(status, updated_at)`, the look-up is one statement:
// for each eligible status one `ORDER BY ai.updated_at LIMIT 1` look-up that
// the index serves (it walks that status's entries in order and stops at the
// first whose asset passes), joined by UNION ALL, and the oldest of those
// few rows by the same ORDER BY, so that the database's own order of values
// and the column's collation decide as they do for one `status IN (...)`
// query. Without such an index every look-up would scan the table, so the
// single query of `eligible_from_where` runs instead (one scan, as always).
//
// The leading run. Entries the look-up skips (assets that are no image, are
// in the trash or have no `assets` row; "processing" rows held by a running
// worker or waiting out their lease) lie in front of the first eligible one
// and would be walked again at every pass. A `JobLookup` remembers, per
// status, the start key of the run it found ineligible: every entry whose
// `updated_at` orders before that key failed the last time, and the next
// look-up starts at `ai.updated_at >= key` (the key's own tie group is
// walked again). A status with no eligible entry at all is remembered as
// empty and not looked up. The memory holds only while it is provably
// unchanged:
//   - the caller says `LibraryState::unchanged`: no connection but the
//     worker's own committed since the previous look-up (library_watch.hpp),
//     and the worker's own writes since then were told with
//     `note_own_status`, which forgets the run of the status the worker
//     left an asset in (a re-queued asset comes back as "pending" with a new
//     stamp that may order inside the run);
//   - the eligibility is the same (statuses, held assets, lease, claim
//     records, the host's trash column);
//   - no skipped "processing" entry's lease can have ended since: the memory
//     ends at the earliest moment one of them is handed over, and when the
//     clock is seen to go back.
// Anything else forgets the runs and the look-up walks from the start again.
// When every status is remembered as empty, the answer is "no job" without
// any statement: an idle worker over an unchanged library reads nothing.
//
// Every statement runs outside any transaction and is finished before the
// call returns. Failures propagate with the database's own message
// (SQLite::Exception). One thread; one `JobLookup` per worker process.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "worker/store/asset_store.hpp"

namespace lorvane::store {

// Whether `assets`/`asset_ai` may have changed since the previous look-up
// by any connection other than the worker's own (whose changes are told
// with `note_own_status`).
enum class LibraryState { changed, unchanged };

// Whether `asset_ai` has an index whose first two columns are `status` and
// `updated_at` (not a partial one): the index the per-status look-ups walk.
[[nodiscard]] bool has_queue_index(SQLite::Database& db);

// The statement the look-ups run for `eligibility` with index, one
// subquery per status of `status_lookups`, none with a start key: for
// `EXPLAIN QUERY PLAN` and the operator tools. Its values are the
// subqueries' values in order, each followed by `k_image_pattern`.
[[nodiscard]] std::string job_lookup_sql(const Eligibility& eligibility, TrashFilter filter);
[[nodiscard]] std::vector<std::string> job_lookup_values(const Eligibility& eligibility);

class JobLookup {
 public:
  // The oldest eligible asset, as `fetch_next_job` finds it, or nothing.
  [[nodiscard]] std::optional<Job> next(Connection& con, const Eligibility& eligibility,
                                        LibraryState state);

  // The worker committed `status` (with a new stamp) for an asset since the
  // last look-up.
  void note_own_status(AssetStatus status);
  // Forgets every run.
  void forget();

  // Whether the last `next` ran a statement (false: answered from memory).
  [[nodiscard]] bool last_read_database() const { return m_last_read; }

 private:
  struct Run {
    AssetStatus status = AssetStatus::pending;
    bool empty = false;                 // no eligible entry at all
    std::optional<SqlValue> start_key;  // look up from here on
  };
  struct Memory {
    std::string eligibility_key;
    std::vector<Run> runs;  // one per status look-up
    double valid_until_jd = std::numeric_limits<double>::infinity();
    double established_jd = 0;
  };

  std::optional<Job> look_up(SQLite::Database& db, const Eligibility& eligibility,
                             TrashFilter filter);
  std::optional<Job> scan(SQLite::Database& db, const Eligibility& eligibility, TrashFilter filter);
  void note_lease_waits(SQLite::Database& db, const Eligibility& eligibility, TrashFilter filter,
                        const std::optional<SqlValue>& from, const std::optional<SqlValue>& before);

  std::optional<Memory> m_memory;
  bool m_last_read = false;
};

}  // namespace lorvane::store
