// The worker's statements on the shared database: the job query, status and
// result writes, segment and embedding rows, and the asset's search row.
//
// Every operation borrows the caller's open connection and runs inside
// whatever transaction the caller has open; none begins, commits or rolls
// back. Every value is a bound parameter. Failures propagate with the
// database's own message, except the two absorbed ones: a missing
// `deleted_at` column (the job query falls back) and a `tags_json` that does
// not decode (the search row gets empty tags).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "worker/store/connection.hpp"

namespace lorvane::store {

// One eligible asset as the job query read it; each field is the column's
// text, or nothing where the host left it null.
struct Job {
  std::optional<std::string> asset_id;
  std::optional<std::string> project_id;
  std::optional<std::string> original_name;
  std::optional<std::string> mime_type;
  std::optional<std::string> storage_path;
  std::optional<std::string> storage_url;
  std::optional<std::string> sha256;
};

// The oldest eligible image asset, or nothing. Reads LORVANE_RETRY_FAILED.
[[nodiscard]] std::optional<Job> fetch_next_job(Connection& con);

void set_status(Connection& con, const std::string& asset_id, const std::string& status);
void write_results(Connection& con, const std::string& asset_id, const std::string& caption,
                   const std::vector<std::string>& tags, const std::string& status,
                   const std::string& model_version);
void update_search_index(Connection& con, const std::string& asset_id);
void upsert_segment_row(Connection& con, const std::string& asset_id, const std::string& tag,
                        const std::optional<std::string>& svg,
                        const std::optional<std::string>& bbox_json);
void upsert_embedding_row(Connection& con, const std::string& asset_id, const std::string& model,
                          std::int64_t dim, const std::optional<std::string>& embedding_blob);
void delete_segments_not_in(Connection& con, const std::string& asset_id,
                            const std::vector<std::string>& keep_tags);
// Sets assets.original_name (the display-name step).
void set_original_name(Connection& con, const std::string& asset_id, const std::string& name);

// UTC now as 2024-05-01T12:34:56.123456Z, without the fraction at a whole
// second.
[[nodiscard]] std::string now_iso_utc();

}  // namespace lorvane::store
