#include "tools/console/failures_page.hpp"

#include "tools/console/page_frame.hpp"
#include "tools/ops/html_text.hpp"

namespace lorvane::console {

using ops::escape_html;

std::string failures_body(const FailurePage& page, const FailureFilter& filter,
                          const std::string& csrf) {
  std::string out = "<h1>Failures</h1>";
  out += "<form method=\"get\" action=\"/failures\" class=\"filter\">"
         "<label>since <input type=\"text\" name=\"since\" placeholder=\"2026-12-17T00:00:00Z\" value=\"" +
         escape_html(filter.since.value_or("")) + "\"></label> ";
  if (page.reasons_kept) {
    out += "<label>reason holds <input type=\"text\" name=\"reason\" value=\"" +
           escape_html(filter.reason.value_or("")) + "\"></label> ";
  }
  out += "<button type=\"submit\">filter</button></form>";
  out += "<p>" + std::to_string(page.total) + " failed assets" +
         (filter.since ? " since " + escape_html(*filter.since) : std::string()) + "</p>";
  if (page.failures.empty()) {
    return out + "<p>No failed asset.</p>";
  }
  out += "<form method=\"post\" action=\"/requeue\">" + csrf_field(csrf) +
         "<input type=\"hidden\" name=\"what\" value=\"ids\">"
         "<table class=\"failures\"><thead><tr><th><input type=\"checkbox\" data-select-all"
         " aria-label=\"select all on this page\"></th><th>asset</th><th>failed at</th><th>model</th>"
         "<th>reason</th></tr></thead><tbody>";
  for (const ops::FailedAsset& f : page.failures) {
    out += "<tr data-asset-id=\"" + escape_html(f.asset_id) +
           "\"><td><input type=\"checkbox\" name=\"id\" value=\"" + escape_html(f.asset_id) +
           "\"></td><td><a href=\"" + escape_html(query_url("/asset", {{"id", f.asset_id}})) + "\">" +
           asset_name_html(f.asset_id, f.original_name) + "</a></td><td>" +
           escape_html(f.updated_at.value_or("")) + "</td><td>" +
           escape_html(f.model_version.value_or("")) + "</td><td class=\"reason\">" +
           (f.reason ? escape_html(*f.reason)
                     : std::string("<span class=\"meta\">not kept in the database (see the worker's log)</span>")) +
           "</td></tr>";
  }
  out += "</tbody></table><button type=\"submit\">re-queue the chosen&hellip;</button></form>";
  out += "<form method=\"post\" action=\"/requeue\" class=\"inline\">" + csrf_field(csrf) +
         "<input type=\"hidden\" name=\"what\" value=\"failed\"><button type=\"submit\">"
         "re-queue every failed asset&hellip;</button></form>";
  out += "<p class=\"pages\">";
  const auto page_link = [&](std::int64_t n, const char* label) {
    return "<a href=\"" +
           escape_html(query_url("/failures", {{"since", filter.since.value_or("")},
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
