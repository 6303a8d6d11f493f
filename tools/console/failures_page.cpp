/*
 * Renders the failures page as escaped HTML from a page of failed-asset rows and the filter that
 * produced it. The filter form shows what the operator typed, and the count line names the
 * narrowing. The table sits inside a re-queue form carrying the session's anti-forgery token. The
 * failed list gets checkboxes, a submit for the chosen rows and a second form for every failed
 * asset since the filter's time; the re-queued list gets none of these. Page links repeat the
 * filter with the neighbouring page number.
 */
#include "tools/console/failures_page.hpp"

#include "tools/console/page_frame.hpp"

namespace lorvane::console {

using ops::Html;

namespace {

// The value the page links send as `kind`, the same as the select's option values.
std::string kind_text(FailureKind kind) {
  return kind == FailureKind::requeued ? "requeued" : "failed";
}

Html reason_html(const ops::FailedAsset& f, bool reasons_kept) {
  // Without a reason the row says why: the database keeps records but this failure came before
  // them, or it keeps none at all.
  if (!f.reason) {
    return reasons_kept
               ? Html("<span class=\"meta\">no record (failed before the worker kept them)</span>")
               : Html(
                     "<span class=\"meta\">not kept in this database (see the worker's "
                     "log)</span>");
  }
  Html out = Html::text(*f.reason);
  // The run of passing failures is shown only when it is known and above zero.
  if (f.transient_in_row && *f.transient_in_row > 0) {
    out += " <span class=\"meta\">(" + Html::text(passing_failures_text(*f.transient_in_row)) +
           ")</span>";
  }
  return out;
}

}  // namespace

std::string passing_failures_text(std::int64_t count) {
  return std::to_string(count) +
         (count == 1 ? " passing failure in a row" : " passing failures in a row");
}

Html failures_body(const FailurePage& page, const FailureFilter& filter, const std::string& csrf) {
  const bool requeued = filter.kind == FailureKind::requeued;
  Html out = "<h1>Failures</h1>";
  // The since box is filled from `since_text` as the operator wrote it, not from the parsed time,
  // so they see their own input again.
  out +=
      "<form method=\"get\" action=\"/failures\" class=\"filter\"><label>show <select "
      "name=\"kind\">"
      "<option value=\"failed\"" +
      (requeued ? Html() : Html(" selected")) +
      ">failed</option>"
      "<option value=\"requeued\"" +
      (requeued ? Html(" selected") : Html()) +
      ">re-queued after a passing failure</option></select></label> "
      "<label>since <input type=\"text\" name=\"since\" placeholder=\"2026-12-17T00:00:00Z\" "
      "value=\"" +
      Html::text(filter.since_text.value_or("")) + "\"></label> ";
  out += "<label>reason holds <input type=\"text\" name=\"reason\" value=\"" +
         Html::text(filter.reason.value_or("")) + "\"></label> ";
  out += "<button type=\"submit\">filter</button></form>";
  if (!page.reasons_kept) {
    out +=
        "<p class=\"meta\">This database keeps no failure records yet (the worker writes them from "
        "this"
        " version on): reasons are in the worker's log, and the reason filter and the re-queued "
        "list are"
        " empty.</p>";
  }
  // The count line shows the parsed `since`, while the form above shows the text as written.
  out += "<p>" + Html::text(std::to_string(page.total)) +
         (requeued ? Html(" re-queued assets") : Html(" failed assets")) +
         (filter.since ? " since " + Html::text(*filter.since) : Html()) +
         (filter.reason ? " whose reason holds &ldquo;" + Html::text(*filter.reason) + "&rdquo;"
                        : Html()) +
         "</p>";
  if (page.failures.empty()) {
    // A later page counts as narrowed too, so an empty page past the end reads "No asset matches."
    // rather than saying there are none at all.
    const bool narrowed = filter.since || filter.reason || filter.page > 0;
    if (narrowed) {
      return out + "<p>No asset matches.</p>";
    }
    return out + (requeued ? Html("<p>No asset is waiting again after a passing failure.</p>")
                           : Html("<p>There are no failed assets.</p>"));
  }
  out += "<form method=\"post\" action=\"/requeue\">" + csrf_field(csrf) +
         "<input type=\"hidden\" name=\"what\" value=\"ids\">"
         "<table class=\"failures\"><thead><tr><th><input type=\"checkbox\" data-select-all"
         " aria-label=\"select all on this page\"></th><th>asset</th><th>" +
         (requeued ? Html("re-queued at") : Html("failed at")) +
         "</th><th>model</th><th>reason</th></tr></thead><tbody>";
  for (const ops::FailedAsset& f : page.failures) {
    out += "<tr data-asset-id=\"" + Html::text(f.asset_id) + "\"><td>";
    // Re-queued rows get no checkbox, so only failed assets can be chosen in the form.
    if (!requeued) {
      out += "<input type=\"checkbox\" name=\"id\" value=\"" + Html::text(f.asset_id) + "\">";
    }
    // The time falls back from the failure record's time to the row's update time, then to blank.
    out += "</td><td><a href=\"" + Html::text(query_url("/asset", {{"id", f.asset_id}})) + "\">" +
           asset_name_html(f.asset_id, f.original_name) + "</a></td><td>" +
           Html::text(f.recorded_at.value_or(f.updated_at.value_or(""))) + "</td><td>" +
           Html::text(f.model_version.value_or("")) + "</td><td class=\"reason\">" +
           reason_html(f, page.reasons_kept) + "</td></tr>";
  }
  out += "</tbody></table>";
  if (!requeued) {
    out += "<button type=\"submit\">re-queue the chosen&hellip;</button>";
  }
  out += "</form>";
  if (!requeued) {
    // The bulk form posts the since text as written, for the re-queue handler to read again, and
    // its button says whether a time narrows it.
    out += "<form method=\"post\" action=\"/requeue\" class=\"inline\">" + csrf_field(csrf) +
           "<input type=\"hidden\" name=\"what\" value=\"failed\"><input type=\"hidden\" "
           "name=\"since\""
           " value=\"" +
           Html::text(filter.since_text.value_or("")) + "\"><button type=\"submit\">" +
           (filter.since ? Html("re-queue every asset failed since then&hellip;")
                         : Html("re-queue every failed asset&hellip;")) +
           "</button></form>";
  }
  out += "<p class=\"pages\">";
  // Each link carries the kind, the since text as written, the reason and the page number, escaped
  // for the attribute.
  const auto page_link = [&](std::int64_t n, const Html& label) {
    return "<a href=\"" +
           Html::text(query_url("/failures", {{"kind", kind_text(filter.kind)},
                                              {"since", filter.since_text.value_or("")},
                                              {"reason", filter.reason.value_or("")},
                                              {"page", std::to_string(n)}})) +
           "\">" + label + "</a> ";
  };
  if (filter.page > 0) {
    out += page_link(filter.page - 1, "&larr; newer");
  }
  if (page.more) {
    out += page_link(filter.page + 1, "older &rarr;");
  }
  return out + "</p>";
}

}  // namespace lorvane::console
