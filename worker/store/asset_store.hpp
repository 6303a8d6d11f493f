// The worker's statements on the shared database: the job query, status and
// result writes, segment and embedding rows, and the asset's search row.
//
// Every operation borrows the caller's open connection and runs inside
// whatever transaction the caller has open; none begins, commits or rolls
// back (the caller's Transaction, transaction.hpp, does). Every value is a bound parameter.
// Failures propagate with the database's own message, except the two absorbed ones: a missing
// `deleted_at` column (the job query falls back) and a `tags_json` that does
// not decode (the search row gets empty tags).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "worker/store/asset_status.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/eligibility.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::store {

// The asset's `asset_ai` status and `updated_at` as the job query read them,
// `updated_at` with its storage class (a host may store a number there). The
// claim holds only while the row still holds both.
struct QueueRowSeen {
  std::string status;
  SqlValue updated_at;
};

// One eligible asset as the job query read it; each field is the column's
// text, or nothing where the host left it null. The id is never null: the
// query joins on it.
struct Job {
  std::string asset_id;
  std::optional<std::string> project_id;
  std::optional<std::string> original_name;
  std::optional<std::string> mime_type;
  std::optional<std::string> storage_path;
  std::optional<std::string> storage_url;
  std::optional<std::string> sha256;
  QueueRowSeen seen{};
};

// The oldest image asset that `eligibility` takes (eligibility.hpp), or
// nothing. Oldest: least `asset_ai.updated_at` in the database's order (null
// first, then byte order). A host whose `assets` has no `deleted_at` column
// gets the same query without the trash filter. Runs outside any
// transaction and finishes its statement before returning.
[[nodiscard]] std::optional<Job> fetch_next_job(Connection& con, const Eligibility& eligibility);

// The claim: sets the status "processing" and stamps `updated_at`, but only
// while the asset's `asset_ai` row still holds `job.seen` (a null stamp
// matches a null). Returns whether the row changed: false when another worker
// or the host changed the row since the job query, or removed it.
[[nodiscard]] bool claim_job(Connection& con, const Job& job);

// Sets the status and stamps `updated_at` with `now_iso_utc()`. An asset
// without an `asset_ai` row: nothing changes, nothing fails.
void set_status(Connection& con, const std::string& asset_id, AssetStatus status);
// As `set_status` with the stamp given (the re-queue tool's, which keeps the
// chosen assets' order with one microsecond between them).
void set_status(Connection& con, const std::string& asset_id, AssetStatus status,
                const std::string& updated_at);
// Sets caption, `tags_json` (the JSON text of `tags`, "[]" for none), status
// and model label, and stamps `updated_at`; no row, no change.
void write_results(Connection& con, const std::string& asset_id, const std::string& caption,
                   const std::vector<std::string>& tags, AssetStatus status,
                   const std::string& model_version);
// Replaces the asset's `asset_search` rows by one built from `assets` and
// `asset_ai` as this connection sees them now: the caption ("" for none) and
// the non-empty items of `tags_json` joined by spaces ("" when it is not a
// JSON array). An asset missing from `assets` leaves `asset_search` alone.
void update_search_index(Connection& con, const std::string& asset_id);
// Inserts the (asset, tag) segment row, or replaces its `svg`, `bbox_json`
// (null included) and `updated_at`. An asset missing from `assets` fails
// with "FOREIGN KEY constraint failed".
void upsert_segment_row(Connection& con, const std::string& asset_id, const std::string& tag,
                        const std::optional<std::string>& svg,
                        const std::optional<std::string>& bbox_json);
// Inserts or replaces the asset's embedding row; `embedding_blob` is stored
// as a blob (or null). Foreign-key failure as above.
void upsert_embedding_row(Connection& con, const std::string& asset_id, const std::string& model,
                          std::int64_t dim, const std::optional<std::string>& embedding_blob);
// Deletes the asset's segment rows whose tag is none of `keep_tags` (exact,
// case-sensitive); an empty list deletes them all. Other assets' rows stay.
void delete_segments_not_in(Connection& con, const std::string& asset_id,
                            const std::vector<std::string>& keep_tags);
// Sets `assets.original_name` (the display-name step); no row, no change.
void set_original_name(Connection& con, const std::string& asset_id, const std::string& name);

// UTC now as 2024-05-01T12:34:56.123456Z, without the fraction at a whole
// second.
[[nodiscard]] std::string now_iso_utc();

}  // namespace lorvane::store
