// A worker's presence file: how a running worker tells the operator tools
// that it is alive, since when, with which provider, and which asset it
// holds.
//
// Each worker keeps one file in `presence_dir(db_path)` ("{database}.workers"
// beside the database file, the path made absolute with symbolic links
// resolved as far as they exist, so every way of naming one database finds
// one folder). The file is "{pid}.lock" ("{pid}-{n}.lock" when that name is
// held by a live process of another pid namespace) and the worker holds an
// exclusive flock on it for its whole life. The lock is the truth: the kernel
// drops it when the process ends however it ends, SIGKILL included, so a
// file whose lock can be taken was left by a worker that stopped.
//
// The file's text is the record: lines "key=value" and a last line "end".
// `format_presence` writes it; `parse_presence` reads it back and gives
// nothing when the "end" line is missing (a record being rewritten, or an
// empty file of a worker that is starting). Values are escaped so that each
// stays on its line ("\\" and "\n" for a backslash and a line break, "\xHH"
// for every other control character). Unknown keys are ignored. Pure
// functions but `presence_dir`, which reads the file system; none fails.
//
// The back-off state, for the status and the console: after a re-queue the
// worker holds no asset and sleeps its back-off; the record then says until
// when (`backoff_until`), since when the current run of re-queues has gone
// on (`transient_since`, the time of its first), how many re-queues in a row
// (`transient_in_row`: reset by a "done" or "failed" outcome) and the latest
// failure's text (`last_failure`, at most `k_failure_text_limit` bytes, cut
// at a character boundary). After the sleep the record is idle again, and
// keeps the run's figures until an outcome other than a re-queue.
//
// The record also carries what the worker did since it started (its
// `WorkerCounts`): lines "done=", "failed=", "requeued=" and, per provider
// operation, "requests.{operation}={count} {seconds}". They are as current as
// the record, which is rewritten at each claim and outcome and never on an
// idle pass. A record without them (an older worker) reads as all zero.
//
// Two lines came later, written only when set, and a record without them
// reads as their empty values: "instance=" (LORVANE_WORKER_NAME, the template unit's instance,
// "" when unset) and "paused_since=" (while the worker honours a pause,
// worker/store/pause_state.hpp: since when it claims nothing; 0 otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Requests of one provider operation: how many, and the seconds they took
// as the worker waited for them (the image payload's preparation included).
struct RequestTally {
  std::int64_t count = 0;
  double seconds = 0;
  friend bool operator==(const RequestTally&, const RequestTally&) = default;
};

// The provider's operations, as the counts name them.
inline constexpr std::string_view k_counted_operations[] = {"caption", "detect", "segment",
                                                            "query"};

struct WorkerCounts {
  std::int64_t done = 0;
  std::int64_t failed = 0;
  std::int64_t requeued = 0;
  std::map<std::string, RequestTally, std::less<>> requests;  // by operation
  friend bool operator==(const WorkerCounts&, const WorkerCounts&) = default;
};

struct PresenceRecord {
  std::int64_t pid = 0;
  std::int64_t started_at = 0;     // seconds since the Unix epoch, UTC
  std::string provider;            // e.g. "LocalStationProvider model=lorvane_station endpoint=..."
  std::string asset_id;            // empty while no asset is held
  std::int64_t claimed_at = 0;     // when `asset_id` was taken; 0 when none is held
  WorkerCounts counts{};           // since `started_at`
  std::int64_t backoff_until = 0;  // while sleeping a back-off: when it ends; 0 otherwise
  std::int64_t transient_since = 0;   // the first re-queue of the current run; 0 when none
  std::int64_t transient_in_row = 0;  // re-queues since the last "done" or "failed"
  std::string last_failure{};         // the latest re-queue's failure text
  std::string instance{};             // LORVANE_WORKER_NAME; "" when unset
  std::int64_t paused_since = 0;      // while holding back for a pause: since when; 0 otherwise

  // Sleeping a back-off after a re-queue, holding no asset.
  [[nodiscard]] bool backing_off() const { return asset_id.empty() && backoff_until > 0; }
  friend bool operator==(const PresenceRecord&, const PresenceRecord&) = default;
};

inline constexpr std::size_t k_failure_text_limit = 300;

// `text` cut to at most `limit` bytes at a UTF-8 character boundary, "..."
// added when it was cut.
[[nodiscard]] std::string bounded_text(std::string_view text,
                                       std::size_t limit = k_failure_text_limit);

[[nodiscard]] std::string format_presence(const PresenceRecord& record);
[[nodiscard]] std::optional<PresenceRecord> parse_presence(std::string_view text);

[[nodiscard]] std::string presence_dir(const std::string& db_path);

// Presence files end in this, and nothing else in the folder does.
inline constexpr std::string_view k_presence_suffix = ".lock";

}  // namespace lorvane
