#include "tools/console/asset_pages.hpp"

#include "tools/console/failures_page.hpp"
#include "tools/console/page_frame.hpp"
#include "tools/gallery/gallery_page.hpp"
#include "tools/common/html_text.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

namespace {

using ops::escape_html;

std::string thumb_url(const std::string& id, std::int64_t side) {
  return escape_html(query_url("/thumb", {{"id", id}, {"side", std::to_string(side)}}));
}

std::string frame_html(const AssetCard& card, std::int64_t side) {
  const ops::GalleryAsset& a = card.asset;
  std::string out = "<div class=\"frame\">";
  if (a.storage_path && !a.storage_path->empty()) {
    out += "<img src=\"" + thumb_url(a.asset_id, side) + "\" alt=\"" +
           escape_html(a.caption.value_or("")) + "\" loading=\"lazy\" decoding=\"async\"";
    if (card.size) {
      out += " width=\"" + std::to_string(card.size->width) + "\" height=\"" +
             std::to_string(card.size->height) + "\"";
    }
    out += ">";
  } else {
    out += "<div class=\"missing\">no stored file</div>";
  }
  out += ops::overlay_html(a.segments, card.size, ops::OutlineText::numbers_only);
  return out + "</div>";
}

std::string figure_html(const AssetCard& card) {
  const ops::GalleryAsset& a = card.asset;
  const std::string name = a.original_name && !a.original_name->empty() ? *a.original_name : a.asset_id;
  std::string out = "<figure class=\"asset\" data-asset-id=\"" + escape_html(a.asset_id) + "\">";
  out += "<a href=\"" + escape_html(query_url("/asset", {{"id", a.asset_id}})) + "\">" +
         frame_html(card, k_thumbnail_side) + "</a>";
  out += "<figcaption><label class=\"pick\"><input type=\"checkbox\" name=\"id\" value=\"" +
         escape_html(a.asset_id) + "\"> <span class=\"name\">" + escape_html(name) + "</span></label>";
  if (card.score) {
    out += " <span class=\"score\">" + escape_html(trim(*card.score)) + "</span>";
  }
  if (a.host_name) {
    out += "<div class=\"meta host-name\">the host's name: " +
           (*a.host_name ? escape_html(**a.host_name) : std::string("(none)")) + "</div>";
  }
  out += "<p class=\"caption\">" + escape_html(a.caption.value_or("")) + "</p>";
  out += ops::tags_html(a);
  out += "<div class=\"meta\">" + escape_html(a.status.value_or("(no status)")) + " &middot; " +
         escape_html(a.asset_id) + "</div></figcaption></figure>\n";
  return out;
}

std::string grid_form(const std::vector<AssetCard>& cards, const std::string& csrf) {
  std::string out = "<form method=\"post\" action=\"/requeue\">" + csrf_field(csrf) +
                    "<input type=\"hidden\" name=\"what\" value=\"ids\">"
                    "<p><label><input type=\"checkbox\" data-select-all> all on this page</label> "
                    "<button type=\"submit\">re-queue the chosen&hellip;</button></p><div class=\"grid\">";
  for (const AssetCard& card : cards) {
    out += figure_html(card);
  }
  return out + "</div></form>";
}

// Why the asset failed, or why it waits again: the newest record, with its
// time and the passing failures before it.
std::string reason_html(const AssetCard& card) {
  const ops::GalleryAsset& a = card.asset;
  const std::string failed(store::status_text(store::AssetStatus::failed));
  if (card.failures.empty()) {
    return a.status == failed ? "<span class=\"meta\">no record (see the worker's log)</span>" : "";
  }
  const store::FailureRecord& r = card.failures.front();
  std::string out = "<span class=\"reason\">" + escape_html(r.reason) + "</span> <span class=\"meta\">(" +
                    (r.outcome == failed ? "failed at " : "re-queued at ") + escape_html(r.recorded_at);
  // A failure counts the re-queues before it; a re-queue counts itself.
  const std::int64_t before = r.outcome == failed ? r.transient_in_row : r.transient_in_row - 1;
  if (before > 0) {
    out += ", after " + passing_failures_text(before);
  }
  return out + ")</span>";
}

std::string records_html(const std::vector<store::FailureRecord>& records) {
  std::string out = "<table class=\"failures\"><thead><tr><th>recorded at</th><th>outcome</th><th>model</th>"
                    "<th>reason</th></tr></thead><tbody>";
  for (const store::FailureRecord& r : records) {
    out += "<tr><td>" + escape_html(r.recorded_at) + "</td><td>" +
           (r.outcome == "pending" ? std::string("re-queued") : escape_html(r.outcome)) + "</td><td>" +
           escape_html(r.model_version) + "</td><td class=\"reason\">" + escape_html(r.reason) + "</td></tr>";
  }
  return out + "</tbody></table>";
}

std::string option(const std::string& value, const std::string& chosen) {
  return "<option value=\"" + value + "\"" + (value == chosen ? " selected" : "") + ">" +
         (value.empty() ? "any" : value) + "</option>";
}

}  // namespace

ops::GalleryFilter gallery_filter(const AssetFilterForm& form) {
  ops::GalleryFilter filter;
  if (form.status.empty()) {
    filter.any_status = true;
  } else {
    filter.status = form.status;
  }
  if (!form.project.empty()) {
    filter.project = form.project;
  }
  if (!form.tag.empty()) {
    filter.tag = form.tag;
  }
  filter.without_tags = form.without_tags;
  if (!form.model_not.empty()) {
    filter.model_not = form.model_not;
  }
  filter.updated_before = form.before_time;
  filter.limit = k_assets_per_page;
  filter.offset = static_cast<std::size_t>(form.page * k_assets_per_page);
  return filter;
}

std::string assets_body(const std::vector<AssetCard>& cards, std::int64_t total,
                        const AssetFilterForm& form, const std::string& csrf) {
  std::string out = "<h1>Assets</h1><form method=\"get\" action=\"/assets\" class=\"filter\">";
  out += "<label>project <input type=\"text\" name=\"project\" value=\"" + escape_html(form.project) +
         "\"></label> <label>tag <input type=\"text\" name=\"tag\" value=\"" + escape_html(form.tag) +
         "\"></label> <label>status <select name=\"status\">";
  for (const char* s : {"", "pending", "processing", "done", "failed"}) {
    out += option(s, form.status);
  }
  out += std::string("</select></label> <label><input type=\"checkbox\" name=\"notags\" value=\"1\"") +
         (form.without_tags ? " checked" : "") + "> no tags</label> ";
  out += "<label>model not <input type=\"text\" name=\"model_not\" value=\"" + escape_html(form.model_not) +
         "\"></label> <label>changed before <input type=\"text\" name=\"before\""
         " placeholder=\"2026-12-17T00:00:00Z\" value=\"" + escape_html(form.before) + "\"></label> ";
  out += "<button type=\"submit\">show</button></form>";
  const std::int64_t first = form.page * k_assets_per_page;
  out += "<p>" + std::to_string(total) + " assets, most recently changed first";
  if (!cards.empty()) {
    out += "; " + std::to_string(first + 1) + " to " +
           std::to_string(first + static_cast<std::int64_t>(cards.size())) + " shown";
  }
  out += "</p>";
  const bool reanalysis = form.status == "done" && (!form.model_not.empty() || form.before_time) &&
                          form.tag.empty() && !form.without_tags;
  if (reanalysis && total > 0) {
    out += "<form method=\"post\" action=\"/requeue\" class=\"inline reanalyse\">" + csrf_field(csrf) +
           "<input type=\"hidden\" name=\"what\" value=\"reanalyse\">"
           "<input type=\"hidden\" name=\"model_not\" value=\"" + escape_html(form.model_not) + "\">"
           "<input type=\"hidden\" name=\"before\" value=\"" + escape_html(form.before) + "\">"
           "<input type=\"hidden\" name=\"project\" value=\"" + escape_html(form.project) + "\">"
           "<button type=\"submit\">re-queue these " + std::to_string(total) +
           " done assets for re-analysis&hellip;</button></form>";
  }
  if (cards.empty()) {
    return out + "<p>No asset.</p>";
  }
  out += grid_form(cards, csrf);
  const auto page_link = [&](std::int64_t n, const char* label) {
    return "<a href=\"" +
           escape_html(query_url("/assets", {{"project", form.project},
                                             {"tag", form.tag},
                                             {"status", form.status},
                                             {"notags", form.without_tags ? "1" : ""},
                                             {"model_not", form.model_not},
                                             {"before", form.before},
                                             {"page", std::to_string(n)}})) +
           "\">" + label + "</a> ";
  };
  out += "<p class=\"pages\">";
  if (form.page > 0) {
    out += page_link(form.page - 1, "&larr; newer");
  }
  if (first + static_cast<std::int64_t>(cards.size()) < total) {
    out += page_link(form.page + 1, "older &rarr;");
  }
  return out + "</p>";
}

std::string asset_detail_body(const AssetCard& card, const std::string& csrf) {
  const ops::GalleryAsset& a = card.asset;
  std::string out = "<h1>" + escape_html(a.original_name && !a.original_name->empty() ? *a.original_name
                                                                                      : a.asset_id) +
                    "</h1><div class=\"detail\">" + frame_html(card, 0) + "</div>";
  out += "<dl class=\"fields\">";
  const auto field = [&](const char* name, const std::string& value_html) {
    out += std::string("<dt>") + name + "</dt><dd>" + value_html + "</dd>";
  };
  field("asset", escape_html(a.asset_id));
  field("display name", escape_html(a.original_name.value_or("")));
  if (a.host_name) {
    field("the host's name", *a.host_name ? escape_html(**a.host_name) : std::string("(none)"));
  }
  field("status", escape_html(a.status.value_or("(none)")));
  const bool failed = a.status == store::status_text(store::AssetStatus::failed);
  if (const std::string reason = reason_html(card);
      !reason.empty() && (failed || a.status == store::status_text(store::AssetStatus::pending))) {
    field(failed ? "reason" : "last passing failure", reason);
  }
  field("project", escape_html(a.project_id.value_or("")));
  field("stored file", a.storage_path && !a.storage_path->empty()
                           ? "<code class=\"path\">" + escape_html(*a.storage_path) + "</code>"
                           : std::string("<span class=\"meta\">(none)</span>"));
  field("caption", "<span class=\"caption\">" + escape_html(a.caption.value_or("")) + "</span>");
  field("tags", ops::tags_html(a));
  field("model", escape_html(a.model_version.value_or("")));
  field("changed at", escape_html(a.updated_at.value_or("")));
  if (card.size) {
    field("size", std::to_string(card.size->width) + " &times; " + std::to_string(card.size->height));
  }
  out += "</dl>";
  if (card.failures.size() > 1 || (!failed && !card.failures.empty())) {
    out += "<h2>The worker's records</h2>" + records_html(card.failures);
  }
  out += "<form method=\"post\" action=\"/requeue\">" + csrf_field(csrf) +
         "<input type=\"hidden\" name=\"what\" value=\"ids\"><input type=\"hidden\" name=\"id\" value=\"" +
         escape_html(a.asset_id) + "\"><button type=\"submit\">re-queue this asset&hellip;</button></form>";
  return out;
}

std::string search_body(const std::string& query, const std::optional<ops::SearchOutcome>& outcome,
                        const std::vector<AssetCard>& cards, const std::string& csrf) {
  std::string out = "<h1>Search</h1><form method=\"get\" action=\"/search\" class=\"filter\">"
                    "<input type=\"search\" name=\"q\" size=\"40\" value=\"" +
                    escape_html(query) + "\"> <button type=\"submit\">search</button></form>";
  if (!outcome) {
    return out;
  }
  out += "<p class=\"how\">" + escape_html(outcome->how) + "</p>";
  if (!outcome->note.empty()) {
    out += "<p class=\"note\">" + escape_html(outcome->note) + "</p>";
  }
  if (cards.empty()) {
    return out + "<p>no matches</p>";
  }
  out += "<p>score: " + escape_html(ops::score_heading(*outcome)) + "</p>";
  return out + grid_form(cards, csrf);
}

}  // namespace lorvane::console
