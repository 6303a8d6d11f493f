// The queue and its workers in the Prometheus text format (version 0.0.4),
// for `lorvane-status --prometheus` and any page that serves /metrics.
//
// `prometheus_text(status)` gives, each family with its HELP and TYPE lines:
//   lorvane_build_info{version,commit}           gauge: always 1
//   lorvane_up                                   gauge: 1 (the database was read)
//   lorvane_status_read_time_seconds             gauge: `status.read_at`, so that a
//                                                textfile left by failed writes
//                                                shows its age
//   lorvane_paused                               gauge: 1 while a pause is set
//   lorvane_assets{status}                       gauge: asset_ai rows by status
//                                                (a null status as status="")
//   lorvane_assets_done_without_tags             gauge
//   lorvane_eligible_assets                      gauge: what a worker would take up now
//   lorvane_oldest_eligible_wait_seconds         gauge: 0 when nothing waits
//   lorvane_workers{state="running"|"stopped"}   gauge: live-worker files, a stopped
//                                                worker's left behind
// and for each running worker whose record is readable, labelled
// worker="{name}" (its instance name, LORVANE_WORKER_NAME, else this
// machine's name; a name already taken by another worker gets "-{pid}"), so
// that a restart continues the same series:
//   lorvane_worker_pid                           gauge: its process id
//   lorvane_worker_start_time_seconds            gauge: seconds since the epoch
//   lorvane_worker_assets_total{outcome}         counter: "done", "failed", "requeued"
//   lorvane_worker_station_requests_total{operation}
//   lorvane_worker_station_request_seconds_total{operation}
//                                                counters: "caption", "detect",
//                                                "segment", "query", every one
//                                                present (0 until asked)
//   lorvane_worker_backing_off, lorvane_worker_requeues_in_row,
//   lorvane_worker_paused                        gauges
// The counts are those of the live-worker record (presence_record.hpp): as
// of the worker's last claim or outcome. Label values are escaped as the
// format wants (backslash, double quote, line feed), and a byte that is no
// part of a UTF-8 character becomes U+FFFD, so the text is always UTF-8;
// statuses that then read alike are one sample, their counts added. Pure;
// never fails.
#pragma once

#include <cstdint>
#include <string>

#include "tools/status/queue_status.hpp"

namespace lorvane::ops {

[[nodiscard]] std::string prometheus_text(const QueueStatus& status);
// As above with `host` for this machine's name: pure.
[[nodiscard]] std::string prometheus_text(const QueueStatus& status, const std::string& host);

// What a scrape gets when the database cannot be read: lorvane_build_info,
// lorvane_up 0 and lorvane_status_read_time_seconds `now`.
[[nodiscard]] std::string prometheus_error_text(std::int64_t now);

// gethostname(), or "localhost" when it gives nothing.
[[nodiscard]] std::string this_host_name();

}  // namespace lorvane::ops
