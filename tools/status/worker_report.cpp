/*
 * Turns the worker roll and the processing list into status lines and JSON. Each worker is shown
 * as running or stopped, a pause line reports how many running workers hold back, and an outage
 * line appears only when every running worker is in a run of re-queues. A processing asset is tied
 * to a worker by matching its id against the asset held in each live worker's presence record,
 * through holder_of. Durations and same-day clock times are measured against status.read_at or the
 * `now` passed in, and epoch seconds are formatted in UTC by format_epoch.
 */
#include "tools/status/worker_report.hpp"

#include <algorithm>
#include <ctime>

#include "tools/common/report_text.hpp"

namespace lorvane::ops {

namespace {

// Gives "?" when the worker's file gave no record; otherwise the pid with any instance name in
// parentheses.
std::string pid_text(const SeenWorker& w) {
  if (!w.record) {
    return "?";
  }
  std::string out = std::to_string(w.record->pid);
  if (!w.record->instance.empty()) {
    out += " (" + printable(w.record->instance) + ")";
  }
  return out;
}

// Counts only live workers whose record shows paused_since set. Stopped workers and workers
// without a record never count.
std::int64_t holding_back(const QueueStatus& status) {
  std::int64_t n = 0;
  for (const SeenWorker& w : status.workers.workers) {
    n += w.live && w.record && w.record->paused_since > 0 ? 1 : 0;
  }
  return n;
}

// Counts every live worker, with or without a readable record.
std::int64_t running(const QueueStatus& status) {
  std::int64_t n = 0;
  for (const SeenWorker& w : status.workers.workers) {
    n += w.live ? 1 : 0;
  }
  return n;
}

// 1532 as "1,532".
std::string grouped(std::int64_t n) {
  // A comma goes before each digit that has a multiple of three digits from itself to the end. For
  // 1532, i=1 leaves 3 digits, giving "1,532". For -1532, the sign is kept first, so the result is
  // "-1,532".
  const std::string digits = std::to_string(n);
  const std::size_t first = n < 0 ? 1 : 0;  // after the sign
  std::string out = digits.substr(0, first);
  for (std::size_t i = first; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) {
      out += ',';
    }
    out += digits[i];
  }
  return out;
}

// "02:13 UTC" on the day of `now`, the date before it on another day.
std::string clock_time(std::int64_t seconds, std::int64_t now) {
  // Same day is decided by comparing the first 10 characters ("YYYY-MM-DD"). Then characters 11 to
  // 15 give "HH:MM"; otherwise the first 16 give "YYYY-MM-DD HH:MM". A "?" from format_epoch fails
  // the length test and comes out as "? UTC".
  const std::string full = format_epoch(seconds, false);  // 2026-12-17 02:13:05 UTC
  const bool same_day = full.substr(0, 10) == format_epoch(now, false).substr(0, 10);
  return same_day && full.size() >= 19 ? full.substr(11, 5) + " UTC" : full.substr(0, 16) + " UTC";
}

// The running workers when every one is in a run of re-queues: their
// number, the earliest run's start, the largest count and the newest
// failure's text. Nothing when no worker runs or one is not waiting.
struct Outage {
  std::int64_t workers = 0;
  std::int64_t since = 0;
  std::int64_t in_row = 0;
  std::int64_t newest_until = 0;
  std::string last_failure;
};

// Returns nothing at the first live worker that has no record or no re-queue run; stopped workers
// are skipped. For example, two workers with runs since 100 and 80 and counts 3 and 5 give since
// 80 and in_row 5.
std::optional<Outage> outage_of(const QueueStatus& status) {
  Outage out;
  for (const SeenWorker& w : status.workers.workers) {
    if (!w.live) {
      continue;
    }
    if (!w.record || w.record->transient_in_row <= 0) {
      return std::nullopt;
    }
    const PresenceRecord& r = *w.record;
    ++out.workers;
    if (r.transient_since > 0 && (out.since == 0 || r.transient_since < out.since)) {
      out.since = r.transient_since;
    }
    out.in_row = std::max(out.in_row, r.transient_in_row);
    // The failure text comes from the live worker with the latest backoff_until. Until one with a
    // text has been taken, each later worker replaces it.
    if (out.last_failure.empty() || r.backoff_until > out.newest_until) {
      out.newest_until = r.backoff_until;
      out.last_failure = r.last_failure;
    }
  }
  // No live workers means no outage, even though the loop never returned early.
  if (out.workers == 0) {
    return std::nullopt;
  }
  return out;
}

// The checks go in order: backing off before holding an asset, then pause, then idle. So a worker
// that is backing off is shown as waiting even if its record names an asset. Ages are measured
// from `now`, status.read_at in workers_text.
std::string live_line(const SeenWorker& w, std::int64_t now) {
  if (!w.record) {
    return "  a worker starting (" + printable(w.file) + ")\n";
  }
  const PresenceRecord& r = *w.record;
  std::string out = "  pid " + pid_text(w) + " running since " + format_epoch(r.started_at, false) +
                    " (" + format_wait(static_cast<double>(now - r.started_at)) + "), ";
  if (r.backing_off()) {
    out += backoff_text(r, now);
  } else if (!r.asset_id.empty()) {
    out += "holding " + printable(r.asset_id) + " for " +
           format_wait(static_cast<double>(now - r.claimed_at));
  } else if (r.paused_since > 0) {
    out += "paused since " + clock_time(r.paused_since, now) + ", claiming nothing";
  } else {
    out += "idle";
  }
  out += "\n";
  // The provider, when recorded, goes on its own indented line under the worker.
  if (!r.provider.empty()) {
    out += "    " + printable(r.provider) + "\n";
  }
  return out;
}

// An unreadable file gets only its path. Otherwise the start time and any held asset are given if
// the record was parsed.
std::string stopped_line(const SeenWorker& w) {
  if (!w.readable) {
    return "  cannot read " + printable(w.file) + "\n";
  }
  std::string out = "  pid " + pid_text(w) + " stopped without removing its file";
  if (w.record) {
    out += " (started " + format_epoch(w.record->started_at, false);
    if (!w.record->asset_id.empty()) {
      out += ", was holding " + printable(w.record->asset_id);
    }
    out += ")";
  }
  return out + "\n";
}

std::string processing_line(const QueueStatus& status, const ClaimedAsset& asset) {
  std::string out = "  " + asset_label(asset.asset_id, asset.original_name) + ", claimed ";
  // "N ago" when updated_at parsed as a time, otherwise the raw stored text, or "(null)".
  out += asset.waited_seconds
             ? format_wait(*asset.waited_seconds) + " ago"
             : "at " + (asset.updated_at ? printable(*asset.updated_at) : "(null)");
  // The holder's name is looked up by pid among live workers with a record; the last match wins.
  // If none matches, it falls back to the bare pid.
  if (const auto pid = holder_of(status, asset.asset_id)) {
    std::string name = "pid " + std::to_string(*pid);
    for (const SeenWorker& w : status.workers.workers) {
      if (w.live && w.record && w.record->pid == *pid) {
        name = worker_name(*w.record);
      }
    }
    return out + ": held by the running worker " + name + "\n";
  }
  return out + ": no running worker holds it (left by a worker that stopped)\n";
}

// Zero or negative seconds mean unset, so such times come out as JSON null instead of the epoch.
JsonValue epoch_json(std::int64_t seconds) {
  return seconds > 0 ? JsonValue(format_epoch(seconds, true)) : JsonValue();
}

}  // namespace

std::string worker_name(const PresenceRecord& record) {
  std::string out = "pid " + std::to_string(record.pid);
  if (!record.instance.empty()) {
    out += " (" + printable(record.instance) + ")";
  }
  return out;
}

// Empty when no pause is set. The count in parentheses reads, for example, "(2 of 3 running hold
// back)", from holding_back against running; it is left out when no worker runs.
std::string pause_line(const QueueStatus& status) {
  if (!status.pause) {
    return "";
  }
  std::string out = "paused: since " + printable(status.pause->paused_at);
  if (!status.pause->paused_by.empty()) {
    out += " (set by " + printable(status.pause->paused_by) + ")";
  }
  out += "; the workers claim nothing until `lorvane-pause resume`";
  const std::int64_t live = running(status);
  if (live > 0) {
    out += " (" + std::to_string(holding_back(status)) + " of " + std::to_string(live) +
           " running hold back)";
  }
  return out + "\n";
}

// For example, with a run of 1 and backoff_until 1000 at now 970, the text ends ", 1 re-queue ...
// (next try in" followed by format_wait(30). Once backoff_until has passed, it says "(trying
// again)".
std::string backoff_text(const PresenceRecord& r, std::int64_t now) {
  std::string out = "waiting for the station";
  if (r.transient_since > 0) {
    out += " since " + clock_time(r.transient_since, now);
  }
  out +=
      ", " + grouped(r.transient_in_row) + (r.transient_in_row == 1 ? " re-queue" : " re-queues");
  if (!r.last_failure.empty()) {
    out += ": " + printable(r.last_failure);
  }
  const std::int64_t left = r.backoff_until - now;
  out += left > 0 ? " (next try in " + format_wait(static_cast<double>(left)) + ")"
                  : " (trying again)";
  return out;
}

// Takes the first live worker whose record names this asset. Stopped workers are never holders, so
// an asset they left has none.
std::optional<std::int64_t> holder_of(const QueueStatus& status, const std::string& asset_id) {
  for (const SeenWorker& w : status.workers.workers) {
    if (w.live && w.record && w.record->asset_id == asset_id) {
      return w.record->pid;
    }
  }
  return std::nullopt;
}

// Always formats in UTC, giving "?" when gmtime_r fails. The ISO form ending in Z is used for
// JSON, and the " UTC" form for text.
std::string format_epoch(std::int64_t seconds, bool iso) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) {
    return "?";
  }
  char buf[64];
  std::strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

std::string workers_text(const QueueStatus& status) {
  std::string live;
  std::string stopped;
  // All live lines come before all stopped lines, whatever their order in the roll.
  int live_count = 0;
  for (const SeenWorker& w : status.workers.workers) {
    if (w.live) {
      ++live_count;
      live += live_line(w, status.read_at);
    } else {
      stopped += stopped_line(w);
    }
  }
  std::string out = "workers: ";
  out += live_count == 0 ? "none running" : std::to_string(live_count) + " running";
  // A missing folder and a folder that could not be read get different notes; a missing folder
  // takes precedence.
  if (!status.workers.folder_exists) {
    out += " (no worker has recorded itself in " + printable(status.workers.folder) + ")";
  } else if (!status.workers.folder_problem.empty()) {
    out += " (not read: " + printable(status.workers.folder_problem) + ")";
  }
  out += "\n" + live + stopped;
  // The list is capped at k_processing_listed (50). A full list means there may be more, so it
  // says "or more".
  out += "processing: " + std::to_string(status.processing.size()) +
         (static_cast<std::int64_t>(status.processing.size()) == k_processing_listed ? " or more"
                                                                                     : "") +
         "\n";
  for (const ClaimedAsset& asset : status.processing) {
    out += processing_line(status, asset);
  }
  return out;
}

std::string outage_line(const QueueStatus& status) {
  const std::optional<Outage> outage = outage_of(status);
  if (!outage) {
    return "";
  }
  // Uses the singular wording for one running worker and gives the count for several.
  std::string out = outage->workers == 1
                        ? "outage: the running worker is waiting for the station"
                        : "outage: every running worker (" + grouped(outage->workers) +
                              ") is waiting for the station";
  if (outage->since > 0) {
    out += ", since " + clock_time(outage->since, status.read_at);
  }
  out += ", " + grouped(outage->in_row) + (outage->in_row == 1 ? " re-queue" : " re-queues") +
         " in a row";
  if (!outage->last_failure.empty()) {
    out += ": " + printable(outage->last_failure);
  }
  return out + "\n";
}

void add_workers_json(JsonValue& out, const QueueStatus& status) {
  JsonValue outage;
  if (const std::optional<Outage> o = outage_of(status)) {
    // Null when there is no outage; "since" is null when no run start was recorded.
    outage = JsonValue::object();
    outage.set("workers", JsonValue(o->workers));
    outage.set("since", o->since > 0 ? epoch_json(o->since) : JsonValue());
    outage.set("transient_in_row", JsonValue(o->in_row));
    outage.set("last_failure", o->last_failure);
  }
  out.set("outage", std::move(outage));
  JsonValue pause;
  if (status.pause) {
    pause = JsonValue::object();
    pause.set("paused_at", status.pause->paused_at);
    pause.set("paused_by", status.pause->paused_by);
    pause.set("workers_holding_back", JsonValue(holding_back(status)));
  }
  out.set("pause", std::move(pause));
  JsonValue workers = JsonValue::array();
  std::int64_t live = 0;
  for (const SeenWorker& w : status.workers.workers) {
    // live_workers is counted in this same loop over the roll that builds the worker list.
    live += w.live ? 1 : 0;
    JsonValue item = JsonValue::object();
    // Fields that come from the record are null when the worker's file gave none.
    item.set("pid", w.record ? JsonValue(w.record->pid) : JsonValue());
    item.set("live", w.live);
    item.set("started_at", w.record ? epoch_json(w.record->started_at) : JsonValue());
    item.set("provider", w.record ? JsonValue(w.record->provider) : JsonValue());
    const bool holds = w.record && !w.record->asset_id.empty();
    item.set("asset_id", holds ? JsonValue(w.record->asset_id) : JsonValue());
    item.set("claimed_at", holds ? epoch_json(w.record->claimed_at) : JsonValue());
    const bool backing_off = w.record && w.record->backing_off();
    item.set("backing_off", backing_off);
    // backoff_until is given only while the worker is backing off.
    item.set("backoff_until", backing_off ? epoch_json(w.record->backoff_until) : JsonValue());
    const bool requeues = w.record && w.record->transient_in_row > 0;
    // Outside a re-queue run, transient_in_row is 0, and transient_since and last_failure are
    // null.
    item.set("transient_in_row",
             JsonValue(requeues ? w.record->transient_in_row : std::int64_t{0}));
    item.set("transient_since", requeues ? epoch_json(w.record->transient_since) : JsonValue());
    item.set("last_failure", requeues && !w.record->last_failure.empty()
                                 ? JsonValue(w.record->last_failure)
                                 : JsonValue());
    item.set("instance",
             w.record && !w.record->instance.empty() ? JsonValue(w.record->instance) : JsonValue());
    item.set("paused_since", w.record ? epoch_json(w.record->paused_since) : JsonValue());
    item.set("file", w.file);
    workers.push_back(std::move(item));
  }
  JsonValue processing = JsonValue::array();
  for (const ClaimedAsset& asset : status.processing) {
    JsonValue item = JsonValue::object();
    item.set("asset_id", asset.asset_id);
    item.set("original_name", asset.original_name ? JsonValue(*asset.original_name) : JsonValue());
    item.set("updated_at", asset.updated_at ? JsonValue(*asset.updated_at) : JsonValue());
    item.set("waited_seconds",
             asset.waited_seconds ? JsonValue(*asset.waited_seconds) : JsonValue());
    const auto pid = holder_of(status, asset.asset_id);
    // Null when no live worker holds the asset, which matches the text's "left by a worker that
    // stopped".
    item.set("held_by_pid", pid ? JsonValue(*pid) : JsonValue());
    processing.push_back(std::move(item));
  }
  out.set("live_workers", JsonValue(live));
  out.set("workers", std::move(workers));
  out.set("processing", std::move(processing));
}

}  // namespace lorvane::ops
