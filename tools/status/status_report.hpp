// The queue status as the operator reads it, or as JSON for scripts.
//
// `status_text` gives lines like
//   database: /srv/lorvane/data/lorvane.sqlite3
//   status        assets
//   pending            3
//   ...
//   done               6  (1 without tags)
//   ...
//   total             12
//   workers: ... and processing: ...   (worker_report.hpp)
//   eligible now: 4 (pending or processing images outside the trash)
//   oldest eligible: a-17 (IMG_0017.jpg), queued at 2024-05-01T12:00:00Z, waiting 3m 12s
//   worker tables: 8 embeddings, 19 segment rows
//   recent failures (newest first):
//     a-9 (IMG_0009.jpg) at 2024-05-01T11:58:00Z model=lorvane_station
//       reason: HTTP 500 from /v1/caption: ...
//     ... and 1 more (--failures 11 lists them all)
//   re-queued, waiting again (newest first):
//     a-4 (IMG_0004.jpg) at 2024-05-01T11:59:00Z model=lorvane_station, 3 transient failures in a
//     row
//       reason: station caption failed: Connection refused ...
// An asset whose name the worker replaced shows the host's own name beside
// it: "a-9 (a-dog--1a2b3c4d.jpg; host name IMG_0009.jpg)". A pause and an
// outage each put a line first (worker_report.hpp). In JSON,
// "host_name" is that name, or null.
// Values are printed as stored, control characters (C0, DEL and C1) escaped
// as the worker's log escapes them ("\x1b", "\u009b") so that a stored text
// cannot move the terminal's cursor or steer it.
//
// `status_json` gives one JSON object (the worker's JSON text form):
//   {"database", "counts" {status: n} (a null status under ""),
//    "done_without_tags", "total",
//    "retry_failed", "eligible", "oldest_eligible" (object or null:
//    "asset_id", "original_name", "host_name", "updated_at", "waited_seconds"),
//    "worker_tables", "embedding_rows", "segment_rows",
//    "recent_failures" [{"asset_id", "original_name", "host_name", "model_version",
//    "updated_at", "reason", "recorded_at", "transient_in_row"}],
//    "recent_failures_not_listed" (the failed assets beyond the list),
//    "recent_requeues" [{"asset_id", "original_name", "host_name", "model_version",
//    "recorded_at", "reason", "transient_in_row"}],
//    "pause", "outage", "live_workers", "workers", "processing"
//    (worker_report.hpp)}
// Pure functions; never fail.
#pragma once

#include <string>

#include "tools/common/report_text.hpp"
#include "tools/status/queue_status.hpp"

namespace lorvane::ops {

[[nodiscard]] std::string status_text(const QueueStatus& status);
[[nodiscard]] std::string status_json(const QueueStatus& status);

}  // namespace lorvane::ops
