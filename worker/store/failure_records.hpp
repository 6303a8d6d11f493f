// Why and when assets failed or were re-queued, kept in the worker's own
// table `asset_failures`, so that the reasons outlive the log.
//
// One row per recorded outcome of an asset that did not end "done":
//   asset_id          the asset (refers to assets(id), on delete cascade)
//   recorded_at       the `asset_ai.updated_at` that the outcome stamped, in
//                     the worker's time form (timestamps.hpp)
//   outcome           "failed" or "pending" (re-queued after a passing failure)
//   reason            the failure's text as the log line carries it, cut to
//                     k_failure_reason_max_bytes (clip_text)
//   model_version     the provider's model label
//   transient_in_row  the asset's transient failures in a row: for a
//                     re-queue, the ones before it plus this one; for a
//                     failure, the re-queues that came right before it
// A re-queue continues the asset's row of re-queues when the asset was taken
// up again exactly as its last re-queue left it (still "pending", the same
// `updated_at`); anything in between (a success, the host's own change, a
// worker that stopped mid-way) starts a new row.
//
// Bounded: each asset keeps its k_failure_records_kept newest rows; older
// ones go when a new one is written. Rows go with their asset, like the
// worker's other rows.
//
// `record_failure` writes inside the caller's failure transaction, after
// `write_results`, so that the record and the outcome commit together; it
// fails with the database's own message. An asset missing from `assets`
// (deleted meanwhile) gets no record and nothing fails. The readers take a
// database without the table (one the worker has not run on since the table
// came) as holding no records. Every value is a bound parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "worker/store/asset_status.hpp"
#include "worker/store/connection.hpp"

namespace SQLite {
class Database;
}

namespace lorvane::store {

struct Job;

inline constexpr const char* k_failure_records_table = "asset_failures";
inline constexpr std::size_t k_failure_records_kept = 5;
inline constexpr std::size_t k_failure_reason_max_bytes = 8192;

struct FailureRecord {
  std::string asset_id;
  std::string recorded_at;
  std::string outcome;  // "failed" or "pending"
  std::string reason;
  std::string model_version;
  std::int64_t transient_in_row = 0;
};

// The CREATE statements of the table and its index (connect runs them).
[[nodiscard]] const std::vector<const char*>& failure_records_schema();

// Records the outcome `outcome` (pending or failed) of `job` with `reason`
// and `model_version`. Returns the record written, or nothing when the asset
// has no `assets` row.
std::optional<FailureRecord> record_failure(Connection& con, const Job& job, AssetStatus outcome,
                                            const std::string& reason,
                                            const std::string& model_version);

// Whether the database has the table.
[[nodiscard]] bool has_failure_records(SQLite::Database& db);

// The newest record of each of `asset_ids` that has one; with `outcome`, the
// newest record of that outcome.
[[nodiscard]] std::map<std::string, FailureRecord> newest_failure_records(
    SQLite::Database& db, const std::vector<std::string>& asset_ids,
    std::optional<AssetStatus> outcome = std::nullopt);

// The re-queues that still stand, newest first, at most `limit`: assets
// whose newest record is a re-queue and whose `asset_ai` row is still as it
// left them ("pending", `updated_at` equal to `recorded_at`).
[[nodiscard]] std::vector<FailureRecord> standing_requeues(SQLite::Database& db,
                                                           std::int64_t limit);

// A condition on `asset_ai AS ai` (fixed SQL text): the asset's newest
// "failed" record was recorded at or after the parameter :failed_since
// (`since`) and before :failed_until (`until`). The parameters are bound with
// `failure_time_key` of the bounds; the stamps compare exactly, to the
// microsecond, also where one has no fraction.
[[nodiscard]] std::string failed_within_sql(bool since, bool until);
// `stamp` (the worker's time form) as the key failed_within_sql compares:
// always with six fraction digits.
[[nodiscard]] std::string failure_time_key(const std::string& stamp);

// Every record of the asset, newest first.
[[nodiscard]] std::vector<FailureRecord> failure_records_of(SQLite::Database& db,
                                                            const std::string& asset_id);

}  // namespace lorvane::store
