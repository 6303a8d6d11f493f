// The queue and its workers in the Prometheus text format (version 0.0.4),
// for `lorvane-status --prometheus` and any page that serves /metrics.
//
// `prometheus_text(status)` gives, each family with its HELP and TYPE lines:
//   lorvane_assets{status}                       gauge: asset_ai rows by status
//                                                (a null status as status="")
//   lorvane_assets_done_without_tags             gauge
//   lorvane_eligible_assets                      gauge: what a worker would take up now
//   lorvane_oldest_eligible_wait_seconds         gauge: 0 when nothing waits
//   lorvane_workers{state="running"|"stopped"}   gauge: live-worker files, a stopped
//                                                worker's left behind
// and for each running worker whose record is readable, labelled pid="{pid}":
//   lorvane_worker_start_time_seconds            gauge: seconds since the epoch
//   lorvane_worker_assets_total{outcome}         counter: "done", "failed", "requeued"
//   lorvane_worker_station_requests_total{operation}
//   lorvane_worker_station_request_seconds_total{operation}
//                                                counters: "caption", "detect",
//                                                "segment", "query", every one
//                                                present (0 until asked)
// The counts are those of the live-worker record (presence_record.hpp): as
// of the worker's last claim or outcome. Label values are escaped as the
// format wants (backslash, double quote, line feed), and a byte that is no
// part of a UTF-8 character becomes U+FFFD, so the text is always UTF-8;
// statuses that then read alike are one sample, their counts added. Pure;
// never fails.
#pragma once

#include <string>

#include "tools/status/queue_status.hpp"

namespace lorvane::ops {

[[nodiscard]] std::string prometheus_text(const QueueStatus& status);

}  // namespace lorvane::ops
