/*
 * Renders a QueueStatus as the operator's text or as one JSON object, building strings only from
 * what the status already holds. status_text puts the sections in a fixed order: the pause and
 * outage lines, the database, the status counts, the workers and processing list from
 * worker_report, the eligible queue, the worker tables, the failures, a hint when reasons are
 * missing, then the re-queues. Both views label assets through host_names and share
 * failures_not_listed, so the text and the JSON report the same number of unlisted failures.
 */
#include "tools/status/status_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/status/worker_report.hpp"
#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/log.hpp"

namespace lorvane::ops {

namespace {

// Text already at or past `width` still gets one trailing space, so a column never runs into the
// next. For example, "processing" (10 characters) at width 12 gets two spaces, and a 14-character
// status gets one.
std::string pad_right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Nothing is cut: a number wider than `width` is returned whole and pushes the rest of the line
// right.
std::string pad_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A present text goes through printable, so stored control characters come out escaped; a null one
// reads "(null)".
std::string shown(const Text& text) { return text ? printable(*text) : "(null)"; }

// A null Text becomes JSON null rather than an empty string, so scripts can tell the two apart.
JsonValue json_text(const Text& text) { return text ? JsonValue(*text) : JsonValue(); }

// The asset's label, with the host's own name when the worker kept one:
// "a-9 (a-dog--1a2b3c4d.jpg; host name IMG_0009.jpg)".
std::string labelled(const QueueStatus& status, const std::string& id, const Text& name) {
  // Without a host_names entry the label is left to asset_label. With one, an empty or null stored
  // name is dropped, giving "a-9 (host name IMG_0009.jpg)", and a null host name reads "(none)".
  const auto it = status.host_names.find(id);
  if (it == status.host_names.end()) {
    return asset_label(id, name);
  }
  std::string inside = name && !name->empty() ? printable(*name) + "; " : "";
  inside += "host name " + (it->second ? printable(*it->second) : std::string("(none)"));
  return printable(id) + " (" + inside + ")";
}

// Null both when the id has no entry and when the entry holds a null name.
JsonValue host_name_json(const QueueStatus& status, const std::string& id) {
  const auto it = status.host_names.find(id);
  return it != status.host_names.end() && it->second ? JsonValue(*it->second) : JsonValue();
}

// "1 transient failure in a row", "3 transient failures in a row".
std::string in_a_row(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " transient failure" : " transient failures") +
         " in a row";
}

// Rows follow the order of status.counts. Only the "done" row carries the untagged count; a null
// status never equals "done". "done" padded to 12 and "6" padded to 8 give "done               6".
void append_counts(std::string& out, const QueueStatus& status) {
  out += "status        assets\n";
  for (const StatusCount& c : status.counts) {
    const std::string name = c.status ? printable(*c.status) : "(null)";
    out += pad_right(name, 12) + pad_left(std::to_string(c.count), 8);
    if (c.status == "done") {
      out += std::string("  (") + (status.done_without_tags_estimated ? "about " : "") +
             std::to_string(status.done_without_tags) + " without tags)";
    }
    out += "\n";
  }
  // The total comes from status.total, not from summing the rows above.
  out += pad_right("total", 12) + pad_left(std::to_string(status.total), 8) + "\n";
}

void append_queue(std::string& out, const QueueStatus& status) {
  // The wording follows retry_failed, because that switch decides whether failed assets count as
  // eligible.
  out += std::string("eligible now: ") + (status.eligible_estimated ? "about " : "") +
         std::to_string(status.eligible) +
         (status.retry_failed ? " (pending, processing or failed images outside the trash;"
                                " LORVANE_RETRY_FAILED is on)\n"
                              : " (pending or processing images outside the trash)\n");
  // The line is left out when nothing is eligible, and the wait is added only when updated_at
  // parsed as a time.
  if (const auto& oldest = status.oldest_eligible) {
    out += "oldest eligible: " + labelled(status, oldest->asset_id, oldest->original_name) +
           ", queued at " + shown(oldest->updated_at);
    if (oldest->waited_seconds) {
      out += ", waiting " + format_wait(*oldest->waited_seconds);
    }
    out += "\n";
  }
}

// The failed assets beyond those listed.
std::int64_t failures_not_listed(const QueueStatus& status) {
  // If several rows were "failed", the last one would win. The result is clamped at zero, so a
  // list longer than the count never shows a negative number. For example, 11 failed with 10
  // listed gives 1.
  std::int64_t failed = 0;
  for (const StatusCount& c : status.counts) {
    if (c.status == "failed") {
      failed = c.count;
    }
  }
  return std::max<std::int64_t>(0,
                                failed - static_cast<std::int64_t>(status.recent_failures.size()));
}

void append_failures(std::string& out, const QueueStatus& status) {
  const std::int64_t more = failures_not_listed(status);
  // With nothing listed, it either says there are none or how many exist, pointing at --failures.
  // That covers a run with --failures 0.
  if (status.recent_failures.empty()) {
    out += more == 0 ? "recent failures: none\n"
                     : "recent failures: " + std::to_string(more) +
                           " failed, none listed (--failures N lists them)\n";
    return;
  }
  // Run after the list. The suggested --failures value is the listed count plus the rest, so 10
  // listed and 1 more gives "--failures 11".
  const auto and_more = [&] {
    if (more > 0) {
      out += "  ... and " + std::to_string(more) + " more (--failures " +
             std::to_string(more + static_cast<std::int64_t>(status.recent_failures.size())) +
             " lists them all)\n";
    }
  };
  out += "recent failures (newest first):\n";
  for (const FailedAsset& f : status.recent_failures) {
    out += "  " + labelled(status, f.asset_id, f.original_name) + " at " + shown(f.updated_at) +
           " model=" + shown(f.model_version);
    // The run is shown only when it is known and positive; a zero or missing count adds nothing.
    if (f.transient_in_row && *f.transient_in_row > 0) {
      out += " after " + in_a_row(*f.transient_in_row);
    }
    out += "\n";
    // The reason line is omitted when none is known. status_text checks for that same absence to
    // decide whether to print the --log hint.
    if (f.reason) {
      out += "    reason: " + printable(*f.reason) + "\n";
    }
  }
  and_more();
}

void append_requeues(std::string& out, const QueueStatus& status) {
  // Unlike the failures section, an empty re-queue list prints nothing at all, not even a heading.
  if (status.recent_requeues.empty()) {
    return;
  }
  out += "re-queued, waiting again (newest first):\n";
  for (const RequeuedAsset& r : status.recent_requeues) {
    out += "  " + labelled(status, r.asset_id, r.original_name) + " at " +
           printable(r.recorded_at) + " model=" + printable(r.model_version) + ", " +
           in_a_row(r.transient_in_row) + "\n";
    out += "    reason: " + printable(r.reason) + "\n";
  }
}

}  // namespace

std::string status_text(const QueueStatus& status) {
  // pause_line and outage_line return empty strings when there is nothing to report, so the
  // database line then comes first.
  std::string out =
      pause_line(status) + outage_line(status) + "database: " + printable(status.db_path) + "\n";
  append_counts(out, status);
  out += workers_text(status);
  append_queue(out, status);
  // Without the worker's tables, the embedding and segment counts are not shown; the counts are
  // taken to mean nothing yet.
  if (status.worker_tables) {
    out += "worker tables: " + std::to_string(status.embedding_rows) + " embeddings, " +
           std::to_string(status.segment_rows) + " segment rows\n";
  } else {
    out += "worker tables: none yet (the worker has not run on this database)\n";
  }
  append_failures(out, status);
  // The hint is printed once, after the list, if any listed failure still lacks a reason after
  // main has applied any --log.
  bool without_reason = false;
  for (const FailedAsset& f : status.recent_failures) {
    without_reason = without_reason || !f.reason;
  }
  if (without_reason) {
    out +=
        "(no reason recorded in the database for these: a worker from before its failure records"
        " logged it only, as \"[worker] failed asset=...\": pass --log WORKER_LOG to show it "
        "here)\n";
  }
  append_requeues(out, status);
  return out;
}

std::string status_json(const QueueStatus& status) {
  // Keys are set in counts order, and a null status is keyed by the empty string.
  JsonValue counts = JsonValue::object();
  for (const StatusCount& c : status.counts) {
    counts.set(c.status.value_or(""), JsonValue(c.count));
  }
  // Stays JSON null when no asset is eligible.
  JsonValue oldest;
  if (const auto& o = status.oldest_eligible) {
    oldest = JsonValue::object();
    oldest.set("asset_id", o->asset_id);
    oldest.set("original_name", json_text(o->original_name));
    oldest.set("host_name", host_name_json(status, o->asset_id));
    oldest.set("updated_at", json_text(o->updated_at));
    oldest.set("waited_seconds", o->waited_seconds ? JsonValue(*o->waited_seconds) : JsonValue());
  }
  JsonValue failures = JsonValue::array();
  for (const FailedAsset& f : status.recent_failures) {
    JsonValue item = JsonValue::object();
    item.set("asset_id", f.asset_id);
    item.set("original_name", json_text(f.original_name));
    item.set("host_name", host_name_json(status, f.asset_id));
    item.set("model_version", json_text(f.model_version));
    item.set("updated_at", json_text(f.updated_at));
    item.set("reason", json_text(f.reason));
    item.set("recorded_at", json_text(f.recorded_at));
    // Null when the run is unknown. The re-queue items below always carry a number instead.
    item.set("transient_in_row", f.transient_in_row ? JsonValue(*f.transient_in_row) : JsonValue());
    failures.push_back(std::move(item));
  }
  JsonValue requeues = JsonValue::array();
  for (const RequeuedAsset& r : status.recent_requeues) {
    JsonValue item = JsonValue::object();
    item.set("asset_id", r.asset_id);
    item.set("original_name", json_text(r.original_name));
    item.set("host_name", host_name_json(status, r.asset_id));
    item.set("model_version", r.model_version);
    item.set("recorded_at", r.recorded_at);
    item.set("reason", r.reason);
    item.set("transient_in_row", JsonValue(r.transient_in_row));
    requeues.push_back(std::move(item));
  }
  JsonValue out = JsonValue::object();
  out.set("database", status.db_path);
  out.set("counts", std::move(counts));
  out.set("done_without_tags", JsonValue(status.done_without_tags));
  out.set("done_without_tags_estimated", JsonValue(status.done_without_tags_estimated));
  out.set("total", JsonValue(status.total));
  out.set("retry_failed", status.retry_failed);
  out.set("eligible", JsonValue(status.eligible));
  out.set("eligible_estimated", JsonValue(status.eligible_estimated));
  out.set("oldest_eligible", std::move(oldest));
  out.set("worker_tables", status.worker_tables);
  out.set("embedding_rows", JsonValue(status.embedding_rows));
  out.set("segment_rows", JsonValue(status.segment_rows));
  out.set("recent_failures", std::move(failures));
  // The same helper as the text's "... and N more", so both views agree.
  out.set("recent_failures_not_listed", JsonValue(failures_not_listed(status)));
  out.set("recent_requeues", std::move(requeues));
  // Adds the "outage", "pause", "live_workers", "workers" and "processing" keys.
  add_workers_json(out, status);
  return to_json_text(out) + "\n";
}

}  // namespace lorvane::ops
