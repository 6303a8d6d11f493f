/*
 * Renders the console's asset pages: the filtered, paged grid, one asset's detail and the search
 * results. Every card is drawn from an `AssetCard`: a frame with a /thumb image and its numbered
 * segment outlines, the names, caption, tags and status, and the worker's failure records, the
 * newest first. Each grid sits inside one form that posts the ticked ids to /requeue with the
 * anti-forgery field. `gallery_filter` turns the filter form into the gallery query for one page,
 * and `assets_body` builds page links that carry the same filter.
 */
#include "tools/console/asset_pages.hpp"

#include "tools/console/failures_page.hpp"
#include "tools/console/page_frame.hpp"
#include "tools/gallery/gallery_page.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

namespace {

using ops::Html;

// The side is sent as decimal text; the detail page passes 0 for it.
std::string thumb_url(const std::string& id, std::int64_t side) {
  return query_url("/thumb", {{"id", id}, {"side", std::to_string(side)}});
}

Html frame_html(const AssetCard& card, std::int64_t side) {
  const ops::GalleryAsset& a = card.asset;
  Html out = "<div class=\"frame\">";
  // An image only when the asset has a non-empty stored path; otherwise a placeholder, though the
  // overlay is drawn in both cases.
  if (a.storage_path && !a.storage_path->empty()) {
    out += "<img src=\"" + Html::text(thumb_url(a.asset_id, side)) + "\" alt=\"" +
           a.caption.value_or("") + "\" loading=\"lazy\" decoding=\"async\"";
    // Known dimensions let the browser reserve the image's box before it loads.
    if (card.size) {
      out += " width=\"" + Html::text(std::to_string(card.size->width)) + "\" height=\"" +
             std::to_string(card.size->height) + "\"";
    }
    out += ">";
  } else {
    out += "<div class=\"missing\">no stored file</div>";
  }
  out += ops::overlay_html(a.segments, card.size, ops::OutlineText::numbers_only);
  return out + "</div>";
}

Html figure_html(const AssetCard& card) {
  const ops::GalleryAsset& a = card.asset;
  // An absent or empty display name falls back to the asset id.
  const std::string name =
      a.original_name && !a.original_name->empty() ? *a.original_name : a.asset_id;
  Html out = "<figure class=\"asset\" data-asset-id=\"" + Html::text(a.asset_id) + "\">";
  out += "<a href=\"" + Html::text(query_url("/asset", {{"id", a.asset_id}})) + "\">" +
         frame_html(card, k_thumbnail_side) + "</a>";
  // Ticked boxes are posted by grid_form's form as repeated "id" fields alongside what=ids.
  out += "<figcaption><label class=\"pick\"><input type=\"checkbox\" name=\"id\" value=\"" +
         Html::text(a.asset_id) + "\"> <span class=\"name\">" + name + "</span></label>";
  if (card.score) {
    out += " <span class=\"score\">" + Html::text(trim(*card.score)) + "</span>";
  }
  // An absent outer value leaves the line out; an absent inner value shows "(none)".
  if (a.host_name) {
    out += "<div class=\"meta host-name\">the host's name: " +
           Html::text(a.host_name->value_or("(none)")) + "</div>";
  }
  out += "<p class=\"caption\">" + Html::text(a.caption.value_or("")) + "</p>";
  out += ops::tags_html(a);
  out += "<div class=\"meta\">" + Html::text(a.status.value_or("(no status)")) + " &middot; " +
         a.asset_id + "</div></figcaption></figure>\n";
  return out;
}

Html grid_form(const std::vector<AssetCard>& cards, const std::string& csrf) {
  Html out = "<form method=\"post\" action=\"/requeue\">" + csrf_field(csrf) +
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
Html reason_html(const AssetCard& card) {
  const ops::GalleryAsset& a = card.asset;
  const std::string failed(store::status_text(store::AssetStatus::failed));
  // Without any record, only a failed asset gets a note pointing to the worker's log; any other
  // status shows nothing.
  if (card.failures.empty()) {
    return a.status == failed ? Html("<span class=\"meta\">no record (see the worker's log)</span>")
                              : Html();
  }
  const store::FailureRecord& r = card.failures.front();
  Html out = "<span class=\"reason\">" + Html::text(r.reason) + "</span> <span class=\"meta\">(" +
             (r.outcome == failed ? "failed at " : "re-queued at ") + r.recorded_at;
  // A failure counts the re-queues before it; a re-queue counts itself.
  const std::int64_t before = r.outcome == failed ? r.transient_in_row : r.transient_in_row - 1;
  // Nothing is added for zero or fewer earlier failures.
  if (before > 0) {
    out += ", after " + Html::text(passing_failures_text(before));
  }
  return out + ")</span>";
}

Html records_html(const std::vector<store::FailureRecord>& records) {
  Html out =
      "<table class=\"failures\"><thead><tr><th>recorded at</th><th>outcome</th><th>model</th>"
      "<th>reason</th></tr></thead><tbody>";
  for (const store::FailureRecord& r : records) {
    // A record whose outcome is "pending" is shown as "re-queued".
    out += "<tr><td>" + Html::text(r.recorded_at) + "</td><td>" +
           (r.outcome == "pending" ? std::string("re-queued") : r.outcome) + "</td><td>" +
           r.model_version + "</td><td class=\"reason\">" + r.reason + "</td></tr>";
  }
  return out + "</tbody></table>";
}

// The empty value is labelled "any" and is selected when no status was chosen.
Html option(const std::string& value, const std::string& chosen) {
  return "<option value=\"" + Html::text(value) + "\"" +
         (value == chosen ? Html(" selected") : Html()) + ">" + (value.empty() ? "any" : value) +
         "</option>";
}

}  // namespace

ops::GalleryFilter gallery_filter(const AssetFilterForm& form) {
  ops::GalleryFilter filter;
  // An empty status in the form means any status, not the empty status.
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
  // Page 0 starts at offset 0; each later page starts k_assets_per_page further on.
  filter.offset = static_cast<std::size_t>(form.page * k_assets_per_page);
  return filter;
}

Html assets_body(const std::vector<AssetCard>& cards, std::int64_t total,
                 const AssetFilterForm& form, const std::string& csrf) {
  Html out = "<h1>Assets</h1><form method=\"get\" action=\"/assets\" class=\"filter\">";
  out += "<label>project <input type=\"text\" name=\"project\" value=\"" +
         Html::text(form.project) +
         "\"></label> <label>tag <input type=\"text\" name=\"tag\" value=\"" + form.tag +
         "\"></label> <label>status <select name=\"status\">";
  // The empty entry comes first, so the list starts at "any".
  for (const char* s : {"", "pending", "processing", "done", "failed"}) {
    out += option(s, form.status);
  }
  out += Html("</select></label> <label><input type=\"checkbox\" name=\"notags\" value=\"1\"") +
         (form.without_tags ? Html(" checked") : Html()) + "> no tags</label> ";
  out += "<label>model not <input type=\"text\" name=\"model_not\" value=\"" +
         Html::text(form.model_not) +
         "\"></label> <label>changed before <input type=\"text\" name=\"before\""
         " placeholder=\"2026-12-17T00:00:00Z\" value=\"" +
         form.before + "\"></label> ";
  out += "<button type=\"submit\">show</button></form>";
  // The first shown asset's zero-based position; with first 40 and 20 cards the line reads "41 to
  // 60 shown".
  const std::int64_t first = form.page * k_assets_per_page;
  out += "<p>" + Html::text(std::to_string(total)) + " assets, most recently changed first";
  if (!cards.empty()) {
    out += "; " + std::to_string(first + 1) + " to " +
           std::to_string(first + static_cast<std::int64_t>(cards.size())) + " shown";
  }
  out += "</p>";
  // Bulk re-analysis is offered only for done assets filtered by a model not wanted or a parsed
  // time, with no tag and no no-tags filter, and only when some match.
  const bool reanalysis = form.status == "done" && (!form.model_not.empty() || form.before_time) &&
                          form.tag.empty() && !form.without_tags;
  if (reanalysis && total > 0) {
    out += "<form method=\"post\" action=\"/requeue\" class=\"inline reanalyse\">" +
           csrf_field(csrf) +
           "<input type=\"hidden\" name=\"what\" value=\"reanalyse\">"
           "<input type=\"hidden\" name=\"model_not\" value=\"" +
           form.model_not +
           "\">"
           "<input type=\"hidden\" name=\"before\" value=\"" +
           form.before +
           "\">"
           "<input type=\"hidden\" name=\"project\" value=\"" +
           form.project +
           "\">"
           "<button type=\"submit\">re-queue these " +
           std::to_string(total) + " done assets for re-analysis&hellip;</button></form>";
  }
  if (cards.empty()) {
    return out + "<p>No asset.</p>";
  }
  out += grid_form(cards, csrf);
  // Each page link repeats every filter field, so moving between pages keeps the filter; "notags"
  // is "1" or empty.
  const auto page_link = [&](std::int64_t n, const Html& label) {
    return "<a href=\"" +
           Html::text(query_url("/assets", {{"project", form.project},
                                            {"tag", form.tag},
                                            {"status", form.status},
                                            {"notags", form.without_tags ? "1" : ""},
                                            {"model_not", form.model_not},
                                            {"before", form.before},
                                            {"page", std::to_string(n)}})) +
           "\">" + label + "</a> ";
  };
  out += "<p class=\"pages\">";
  // "newer" is offered from page 1 on; "older" while the last shown position is below the total.
  if (form.page > 0) {
    out += page_link(form.page - 1, "&larr; newer");
  }
  if (first + static_cast<std::int64_t>(cards.size()) < total) {
    out += page_link(form.page + 1, "older &rarr;");
  }
  return out + "</p>";
}

Html asset_detail_body(const AssetCard& card, const std::string& csrf) {
  const ops::GalleryAsset& a = card.asset;
  Html out =
      "<h1>" +
      Html::text(a.original_name && !a.original_name->empty() ? *a.original_name : a.asset_id) +
      "</h1><div class=\"detail\">" + frame_html(card, 0) + "</div>";
  out += "<dl class=\"fields\">";
  const auto field = [&](const Html& name, const Html& value) {
    out += Html("<dt>") + name + "</dt><dd>" + value + "</dd>";
  };
  field("asset", Html::text(a.asset_id));
  field("display name", Html::text(a.original_name.value_or("")));
  if (a.host_name) {
    field("the host's name", Html::text(a.host_name->value_or("(none)")));
  }
  field("status", Html::text(a.status.value_or("(none)")));
  const bool failed = a.status == store::status_text(store::AssetStatus::failed);
  // A reason is shown only for a failed or pending asset that has one; it is labelled as the
  // reason for a failed asset and as the last passing failure for a pending one.
  if (const Html reason = reason_html(card);
      !reason.empty() && (failed || a.status == store::status_text(store::AssetStatus::pending))) {
    field(failed ? Html("reason") : Html("last passing failure"), reason);
  }
  field("project", Html::text(a.project_id.value_or("")));
  field("stored file", a.storage_path && !a.storage_path->empty()
                           ? "<code class=\"path\">" + Html::text(*a.storage_path) + "</code>"
                           : Html("<span class=\"meta\">(none)</span>"));
  field("caption", "<span class=\"caption\">" + Html::text(a.caption.value_or("")) + "</span>");
  field("tags", ops::tags_html(a));
  field("model", Html::text(a.model_version.value_or("")));
  field("changed at", Html::text(a.updated_at.value_or("")));
  if (card.size) {
    field("size", Html::text(std::to_string(card.size->width)) + " &times; " +
                      std::to_string(card.size->height));
  }
  out += "</dl>";
  // The full table appears when there are several records, or any record for an asset that is not
  // failed; a failed asset's single record is already shown as its reason.
  if (card.failures.size() > 1 || (!failed && !card.failures.empty())) {
    out += "<h2>The worker's records</h2>" + records_html(card.failures);
  }
  // Re-queues just this asset through the same ids form as the grid.
  out += "<form method=\"post\" action=\"/requeue\">" + csrf_field(csrf) +
         "<input type=\"hidden\" name=\"what\" value=\"ids\"><input type=\"hidden\" name=\"id\" "
         "value=\"" +
         Html::text(a.asset_id) +
         "\"><button type=\"submit\">re-queue this asset&hellip;</button></form>";
  return out;
}

Html search_body(const std::string& query, const std::optional<ops::SearchOutcome>& outcome,
                 const std::vector<AssetCard>& cards, const std::string& csrf) {
  Html out =
      "<h1>Search</h1><form method=\"get\" action=\"/search\" class=\"filter\">"
      "<input type=\"search\" name=\"q\" size=\"40\" value=\"" +
      Html::text(query) + "\"> <button type=\"submit\">search</button></form>";
  // Without an outcome, when no search has been run, only the search form is shown.
  if (!outcome) {
    return out;
  }
  out += "<p class=\"how\">" + Html::text(outcome->how) + "</p>";
  if (!outcome->note.empty()) {
    out += "<p class=\"note\">" + Html::text(outcome->note) + "</p>";
  }
  if (cards.empty()) {
    return out + "<p>no matches</p>";
  }
  // The score heading comes from the outcome and precedes the grid.
  out += "<p>score: " + Html::text(ops::score_heading(*outcome)) + "</p>";
  return out + grid_form(cards, csrf);
}

}  // namespace lorvane::console
