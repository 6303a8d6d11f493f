// The status tool's part about workers: who runs on the database now, and
// who holds each "processing" asset.
//
// `workers_text(status)` gives lines like
//   workers: 1 running
//     pid 1234 running since 2026-12-17 05:55:18 UTC (12m 03s), holding a-17 for 4s
//       station_endpoint=http://127.0.0.1:2020 provider=LocalStationProvider model=lorvane_station
//     pid 999 stopped without removing its file (started 2026-12-17 04:00:00 UTC, was holding a-3)
//   processing: 2
//     a-17 (IMG_0017.jpg), claimed 4s ago: held by the running worker pid 1234
//     a-3 (IMG_0003.jpg), claimed 2h 05m ago: no running worker holds it (left by a worker that
//     stopped)
// and a worker sleeping its back-off after a re-queue as
//     pid 1234 running since ..., waiting for the station since 02:13 UTC,
//       1,532 re-queues: connection refused (next try in 4s)
// `workers_json(status)` gives the JSON members "live_workers" (a count),
// "workers" [{"pid", "live", "started_at", "provider", "asset_id",
// "claimed_at", "backing_off", "backoff_until", "transient_in_row",
// "transient_since", "last_failure", "instance", "paused_since", "file"}] and "processing"
// [{"asset_id", "original_name", "updated_at", "waited_seconds",
// "held_by_pid"}], times as "2026-12-17T05:55:18Z", absent values null.
//
// `outage_line(status)` is the line the status begins with when every
// running worker is in a run of re-queues (sleeping its back-off, or trying
// again after one), so the provider is out rather than one asset failing:
//   outage: every running worker (2) is waiting for the station, since
//   02:13 UTC, 1,532 re-queues in a row: connection refused
// (since the earliest run's start, the largest count, the newest failure's
// text); empty when no worker runs or one is not waiting. `add_workers_json`
// adds "outage": {"workers", "since", "transient_in_row", "last_failure"}, or
// null, beside the members below.
//
// `holder_of(status, asset_id)` is the pid of the live worker whose record
// names the asset, or nothing. Pure functions; never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/status/queue_status.hpp"
#include "worker/common/json_value.hpp"

namespace lorvane::ops {

[[nodiscard]] std::optional<std::int64_t> holder_of(const QueueStatus& status,
                                                    const std::string& asset_id);

[[nodiscard]] std::string workers_text(const QueueStatus& status);
[[nodiscard]] std::string outage_line(const QueueStatus& status);

// The line the status begins with while a pause is set:
//   paused: since 2026-12-17 05:55:18 UTC (set by alice with lorvane-pause);
//   the workers claim nothing until `lorvane-pause resume` (2 of 2 running hold back)
// empty when none is set. `add_workers_json` adds "pause": {"paused_at",
// "paused_by", "workers_holding_back"}, or null.
[[nodiscard]] std::string pause_line(const QueueStatus& status);

// A worker as the status names it: "pid 1234", or "pid 1234 (gpu1)" when
// its record carries an instance name (LORVANE_WORKER_NAME).
[[nodiscard]] std::string worker_name(const PresenceRecord& record);

// A worker sleeping its back-off, as the text above says it: "waiting for
// the station since 02:13 UTC, 1,532 re-queues: connection refused (next
// try in 4s)" at `now`; the failure text made printable, not escaped.
[[nodiscard]] std::string backoff_text(const PresenceRecord& record, std::int64_t now);

// Adds the members above to `out`, a JSON object.
void add_workers_json(JsonValue& out, const QueueStatus& status);

// `seconds` since the epoch as "2026-12-17 05:55:18 UTC" (`iso` false) or
// "2026-12-17T05:55:18Z".
[[nodiscard]] std::string format_epoch(std::int64_t seconds, bool iso);

}  // namespace lorvane::ops
