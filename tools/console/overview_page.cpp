/*
 * Builds the HTML of the console's overview from an Overview and the re-embed job's progress. It
 * contains a table of queue counts, the eligible assets with an estimate of the time left, an SVG
 * bar plot of done and failed assets per hour, the workers and the assets they process, and forms
 * for the actions, each carrying the CSRF token. live_html puts these together. overview_live_html
 * returns that same markup alone as a string, and overview_body wraps it in a section whose
 * data-live attribute carries k_live_overview_path, under a heading outside that section.
 */
#include "tools/console/overview_page.hpp"

#include <algorithm>

#include "tools/common/report_text.hpp"
#include "tools/console/console_banner.hpp"
#include "tools/console/page_frame.hpp"
#include "tools/gallery/gallery_page.hpp"
#include "tools/status/worker_report.hpp"

namespace lorvane::console {

namespace {

using ops::Html;

// Bars stand on y = k_plot_height, and the viewBox is k_plot_margin taller so the hour labels fit
// below. The tallest bar is k_plot_height - k_plot_margin high, leaving the top margin free for
// the "max" label at y 12.
constexpr int k_plot_width = 960;
constexpr int k_plot_height = 160;
constexpr int k_plot_margin = 20;

// One row per status in the order the queue read them, a null status shown as "(null)", then the
// queue's own total.
Html counts_html(const Overview& o) {
  Html out =
      "<table class=\"counts\"><thead><tr><th>status</th><th>assets</th></tr></thead><tbody>";
  for (const ops::StatusCount& c : o.queue.counts) {
    const std::string status = c.status ? *c.status : "(null)";
    out += "<tr data-status=\"" + Html::text(status) + "\"><td>" + Html::text(status) +
           "</td><td class=\"n\">" + Html::text(std::to_string(c.count)) + "</td></tr>";
  }
  out += "<tr class=\"total\"><td>total</td><td class=\"n\">" +
         Html::text(std::to_string(o.queue.total)) + "</td></tr></tbody></table>";
  return out;
}

// Cases in order: a standstill first, so a stale rate from the last hour is not shown; then the
// rate estimate; then eligible assets with nothing done; else nothing waiting. For example, 500
// eligible and 250 done in the last hour gives seconds_left 500 * 3600 / 250 = 7200. If some were
// done but none is eligible, the estimate branch still wins, with seconds_left 0.
Html queue_html(const Overview& o) {
  Html out = Html("<p>eligible now: ") + (o.queue.eligible_estimated ? "about " : "") +
             "<strong id=\"eligible\">" + std::to_string(o.queue.eligible) +
             "</strong> (pending or processing images outside the trash" +
             (o.queue.retry_failed ? ", and failed ones: LORVANE_RETRY_FAILED is on" : "") +
             ")</p>";
  if (o.queue.oldest_eligible) {
    const ops::QueuedAsset& a = *o.queue.oldest_eligible;
    out += "<p>oldest eligible: " + asset_name_html(a.asset_id, a.original_name) + ", queued at " +
           a.updated_at.value_or("(no time)");
    if (a.waited_seconds) {
      out += ", waiting " + Html::text(ops::format_wait(*a.waited_seconds));
    }
    out += "</p>";
  }
  // The reason chosen goes pause first, then a non-empty outage line, else no running worker.
  if (o.queue.eligible > 0 && !queue_moves(o.queue)) {
    // The last hour's rate says nothing while the workers stand still.
    out += Html("<p id=\"estimate\">nothing moves (") +
           (o.queue.pause                        ? "the workers are paused"
            : !ops::outage_line(o.queue).empty() ? "every running worker is waiting for its station"
                                                 : "no worker runs") +
           "), so there is no estimate of the time left</p>";
  } else if (o.seconds_left) {
    out += "<p>at the last hour's rate (" + Html::text(std::to_string(o.done_last_hour)) +
           " done), the eligible assets take about <strong>" +
           Html::text(ops::format_wait(*o.seconds_left)) + "</strong></p>";
  } else if (o.queue.eligible > 0) {
    out += "<p>no asset was done in the last hour, so there is no estimate of the time left</p>";
  } else {
    out += "<p>nothing is waiting</p>";
  }
  return out;
}

// The top starts at 1, so the scale has a non-zero divisor when every hour is empty. With 48 hours
// the slot is 960 / 48 = 20. With top 70 the scale is 140 / 70 = 2, so an hour with 30 done and 5
// failed draws a done bar 60 high at y 100 and a failed bar 10 high at y 90, stacked on top of it.
Html plot_html(const Overview& o) {
  std::int64_t top = 1;
  for (const HourCount& h : o.hours) {
    top = std::max(top, h.done + h.failed);
  }
  const double slot = static_cast<double>(k_plot_width) / static_cast<double>(o.hours.size());
  const double scale =
      static_cast<double>(k_plot_height - k_plot_margin) / static_cast<double>(top);
  Html out =
      "<figure class=\"plot\"><svg viewBox=\"0 0 " + Html::text(std::to_string(k_plot_width)) +
      " " + std::to_string(k_plot_height + k_plot_margin) +
      "\" role=\"img\" aria-label=\"assets done and failed per hour over the last two days\">";
  for (std::size_t i = 0; i < o.hours.size(); ++i) {
    const HourCount& h = o.hours[i];
    const double x = static_cast<double>(i) * slot;
    const double done_h = static_cast<double>(h.done) * scale;
    const double failed_h = static_cast<double>(h.failed) * scale;
    // The tooltip keeps the first 13 characters of the ISO time, the date and the hour.
    const Html title = "<title>" + Html::text(iso_time(h.start).substr(0, 13)) +
                       "h: " + std::to_string(h.done) + " done, " + std::to_string(h.failed) +
                       " failed</title>";
    out += "<g>" + title;
    // Each bar is inset by 1 on both sides of its slot, leaving a gap of 2 between neighbours.
    out += "<rect class=\"done\" x=\"" + Html::text(ops::format_number(x + 1)) + "\" y=\"" +
           ops::format_number(k_plot_height - done_h) + "\" width=\"" +
           ops::format_number(slot - 2) + "\" height=\"" + ops::format_number(done_h) + "\"/>";
    out += "<rect class=\"failed\" x=\"" + Html::text(ops::format_number(x + 1)) + "\" y=\"" +
           ops::format_number(k_plot_height - done_h - failed_h) + "\" width=\"" +
           ops::format_number(slot - 2) + "\" height=\"" + ops::format_number(failed_h) + "\"/>";
    out += "</g>";
    // A label every sixth hour (8 over 48 bars) shows the ISO time's month, day and hour, near the
    // bottom of the margin.
    if (i % 6 == 0) {
      out += "<text x=\"" + Html::text(ops::format_number(x)) + "\" y=\"" +
             std::to_string(k_plot_height + k_plot_margin - 4) + "\">" +
             iso_time(h.start).substr(5, 8) + "h</text>";
    }
  }
  // Right-aligned at the plot's right edge, naming the value that a full-height bar stands for.
  out += "<text x=\"" + Html::text(std::to_string(k_plot_width)) +
         "\" y=\"12\" text-anchor=\"end\">max " + std::to_string(top) + " per hour</text>";
  out +=
      "</svg><figcaption><span class=\"key done\"></span> done <span class=\"key failed\"></span>"
      " failed, per hour (UTC) over the last two days, by the time of each asset's last change"
      "</figcaption></figure>";
  return out;
}

// Durations are measured from q.read_at, which a kept overview from OverviewCache moves to the
// call's time, so the durations follow the clock without a new read.
Html workers_html(const Overview& o) {
  const ops::QueueStatus& q = o.queue;
  Html out = "<h2>Workers</h2>";
  if (q.workers.workers.empty()) {
    return out + "<p>no worker has run on this database (no presence files in " + q.workers.folder +
           ")</p>";
  }
  out += "<ul class=\"workers\">";
  for (const ops::SeenWorker& w : q.workers.workers) {
    // The backing-off class goes only on a live worker with a record.
    const bool backing_off = w.live && w.record && w.record->backing_off();
    out += Html("<li class=\"worker ") + (w.live ? "live" : "stopped") +
           (backing_off ? " backing-off" : "") + "\">";
    // Without a record, a readable file is read as a worker still starting, an unreadable one is
    // named by its file.
    if (!w.record) {
      out += w.readable ? Html("a worker starting") : "cannot read " + Html::text(w.file);
      out += "</li>";
      continue;
    }
    const PresenceRecord& r = *w.record;
    out += Html("<strong>") + (w.live ? "running" : "stopped") + "</strong> " + ops::worker_name(r);
    if (w.live) {
      out += ", since " + Html::text(ops::format_epoch(r.started_at, false)) + " (" +
             ops::format_wait(static_cast<double>(q.read_at - r.started_at)) + ")";
      // For a live worker, backing off outranks the pause, and the pause is shown only while it
      // holds no asset.
      if (r.backing_off()) {
        out += ", <strong class=\"problem\">backing off</strong>: <span class=\"backoff\">" +
               Html::text(ops::backoff_text(r, q.read_at)) + "</span>";
      } else if (r.asset_id.empty() && r.paused_since > 0) {
        out += ", <strong class=\"paused\">paused</strong> since " +
               Html::text(ops::format_epoch(r.paused_since, false)) + ", claiming nothing";
      } else {
        out += r.asset_id.empty()
                   ? Html(", idle")
                   : ", holding " + asset_name_html(r.asset_id, std::nullopt) + " for " +
                         ops::format_wait(static_cast<double>(q.read_at - r.claimed_at));
      }
    } else {
      // A stopped worker with a record left its presence file behind; its held asset is shown as a
      // plain id, not as a link.
      out += " without removing its file (started " +
             Html::text(ops::format_epoch(r.started_at, false));
      if (!r.asset_id.empty()) {
        out += ", was holding " + Html::text(r.asset_id);
      }
      out += ")";
    }
    if (!r.provider.empty()) {
      out += "<div class=\"meta\">" + Html::text(r.provider) + "</div>";
    }
    out += "</li>";
  }
  out += "</ul>";
  if (!q.processing.empty()) {
    out += "<h3>Processing</h3><ul>";
    for (const ops::ClaimedAsset& a : q.processing) {
      out +=
          "<li>" + asset_name_html(a.asset_id, a.original_name) + ", claimed " +
          (a.waited_seconds ? ops::format_wait(*a.waited_seconds) + " ago" : "at an unknown time");
      // With no pid, the asset stands as processing while no running worker holds it.
      const auto pid = ops::holder_of(q, a.asset_id);
      out += pid ? ": held by the running worker pid " + std::to_string(*pid)
                 : std::string(": no running worker holds it");
      out += "</li>";
    }
    out += "</ul>";
  }
  return out;
}

// The label is Html, not text, so a label can carry entities such as &hellip;.
Html requeue_button(const std::string& what, const Html& label, const std::string& csrf) {
  return "<form method=\"post\" action=\"/requeue\" class=\"inline\">" + csrf_field(csrf) +
         "<input type=\"hidden\" name=\"what\" value=\"" + Html::text(what) +
         "\"><button type=\"submit\">" + label + "</button></form>";
}

Html actions_html(const Overview& o, const ReembedProgress& reembed, const std::string& csrf) {
  Html out = "<h2>Actions</h2><ul class=\"actions\">";
  out += "<li id=\"pause\">";
  if (o.queue.pause) {
    out += "<strong class=\"paused\">paused</strong> since " +
           Html::text(o.queue.pause->paused_at) +
           (o.queue.pause->paused_by.empty() ? Html()
                                             : " by " + Html::text(o.queue.pause->paused_by)) +
           ": the workers claim nothing ";
  } else {
    out += "the workers take assets as they come ";
  }
  out += "<form method=\"post\" action=\"/pause\" class=\"inline\">" + csrf_field(csrf) +
         "<input type=\"hidden\" name=\"action\" value=\"" + (o.queue.pause ? "resume" : "pause") +
         "\"><button type=\"submit\">" +
         (o.queue.pause ? "resume the workers"
                        : "pause the workers (each finishes the asset in hand)") +
         "</button></form></li>";
  // The count comes from the status rows; it stays 0 when no row is "failed", and the last such
  // row wins if there are several.
  std::int64_t failed = 0;
  for (const ops::StatusCount& c : o.queue.counts) {
    if (c.status && *c.status == "failed") {
      failed = c.count;
    }
  }
  out += "<li>failed: <strong id=\"failed-count\">" + Html::text(std::to_string(failed)) +
         "</strong> " + requeue_button("failed", "re-queue the failed&hellip;", csrf) + "</li>";
  out += Html("<li>done without tags: ") + (o.queue.done_without_tags_estimated ? "about " : "") +
         "<strong id=\"done-without-tags\">" + std::to_string(o.queue.done_without_tags) +
         "</strong> " + requeue_button("done_without_tags", "re-queue them&hellip;", csrf) +
         "</li>";
  // This returns early and closes the list itself, so no re-embed form or job output is shown.
  if (o.embedding_model.empty()) {
    // No model is a choice: nothing is missing and nothing could be made.
    out += "<li id=\"embeddings-off\">embeddings: off (LORVANE_EMBEDDING_MODEL is empty)</li></ul>";
    return out;
  }
  // without_embedding is absent when the worker's tables are missing, since read_overview copies
  // it only when the queue saw them.
  out += "<li>done without an embedding of " + Html::text(o.embedding_model) + ": " +
         (o.without_embedding_estimated ? "about " : "") + "<strong id=\"without-embedding\">" +
         (o.without_embedding ? std::to_string(*o.without_embedding)
                              : std::string("(the worker has not run here)")) +
         "</strong> ";
  // max is at least 1, so a job with a total of 0 still gives the progress element a positive
  // maximum.
  if (reembed.running) {
    out += "<span class=\"job\">re-embedding: " + Html::text(std::to_string(reembed.done)) +
           " of " + std::to_string(reembed.total) + "<progress max=\"" +
           std::to_string(std::max<std::int64_t>(reembed.total, 1)) + "\" value=\"" +
           std::to_string(reembed.done) + "\"></progress></span>";
  } else {
    out += "<form method=\"post\" action=\"/reembed\" class=\"inline\">" + csrf_field(csrf) +
           "<button type=\"submit\">re-embed the missing</button></form>";
  }
  // The last finished job's outcome is shown only between runs, marked as a problem when it
  // failed.
  if (reembed.ran && !reembed.running) {
    out += Html("<pre class=\"job") + (reembed.failed ? " problem" : "") + "\">" + reembed.outcome +
           "</pre>";
  }
  out += "</li></ul>";
  return out;
}

Html live_html(const Overview& overview, const ReembedProgress& reembed, const std::string& csrf) {
  Html out = "<div class=\"columns\"><div><h2>Queue</h2>" + counts_html(overview) + "</div><div>" +
             queue_html(overview) + plot_html(overview) + "</div></div>";
  out += workers_html(overview);
  out += actions_html(overview, reembed, csrf);
  // This is the queue's read time, which for a kept overview is the time of the call rather than
  // of the database read.
  out += "<p class=\"meta\">read at " +
         Html::text(ops::format_epoch(overview.queue.read_at, false)) + "</p>";
  return out;
}

}  // namespace

std::string overview_live_html(const Overview& overview, const ReembedProgress& reembed,
                               const std::string& csrf) {
  return live_html(overview, reembed, csrf).str();
}

Html overview_body(const Overview& overview, const ReembedProgress& reembed,
                   const std::string& csrf) {
  return Html("<h1>Overview</h1><section id=\"live\" data-live=\"") + k_live_overview_path + "\">" +
         live_html(overview, reembed, csrf) + "</section>";
}

}  // namespace lorvane::console
