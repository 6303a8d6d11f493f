/*
 * Builds the HTML every console page shares. page_html wraps a page body in the document head, the
 * navigation, an optional sign-out form and the banners, then returns the accumulated ops::Html as
 * a string. csrf_field is the hidden token field used by that form, and query_url and
 * asset_name_html build links and asset labels.
 */
#include "tools/console/page_frame.hpp"

#include "worker/common/text.hpp"

namespace lorvane::console {

using ops::Html;

namespace {

// The first element of each pair is both the link's text and the value compared with frame.active.
const std::pair<const char*, const char*> k_nav[] = {
    {"overview", "/"}, {"failures", "/failures"}, {"assets", "/assets"}, {"search", "/search"}};

}  // namespace

std::string page_html(const PageFrame& frame, const Html& body) {
  Html out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += frame.title + Html(" - Lorvane console</title>\n");
  out +=
      "<link rel=\"stylesheet\" href=\"/static/console.css\">\n"
      "<script src=\"/static/console.js\" defer></script>\n</head>\n<body>\n<nav class=\"top\">"
      "<strong>Lorvane console</strong>";
  for (const auto& [name, href] : k_nav) {
    // Only the entry whose name equals frame.active is marked, so an empty active, as on the
    // sign-in page, marks none.
    out += Html("<a href=\"") + href + "\"" +
           (frame.active == name ? Html(" class=\"active\" aria-current=\"page\"") : Html()) + ">" +
           name + "</a>";
  }
  if (!frame.db_path.empty()) {
    out += "<span class=\"db\">" + Html::text(frame.db_path) + "</span>";
  }
  if (frame.signed_in) {
    out += "<form method=\"post\" action=\"/logout\" class=\"inline\">" + csrf_field(frame.csrf) +
           "<button type=\"submit\">sign out</button></form>";
  }
  out += "</nav>\n<main>\n";
  for (const std::string& banner : frame.banners) {
    out += "<p class=\"banner problem\" role=\"status\">" + Html::text(banner) + "</p>\n";
  }
  out += body + "\n</main>\n</body>\n</html>\n";
  return out.str();
}

Html csrf_field(const std::string& token) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + Html::text(token) + "\">";
}

std::string query_url(const std::string& path, const QueryParams& params) {
  std::string out = path;
  char sep = '?';
  for (const auto& [name, value] : params) {
    // The separator turns from '?' to '&' only after a parameter is written, so
    // {{"tag",""},{"page","2"}} gives "/assets?page=2".
    if (value.empty()) {
      continue;
    }
    out += sep + percent_encode(name) + "=" + percent_encode(value);
    sep = '&';
  }
  return out;
}

Html asset_name_html(const std::string& id, const std::optional<std::string>& name) {
  // A missing name and an empty one both fall back to the id alone.
  if (!name || name->empty()) {
    return Html::text(id);
  }
  return Html::text(*name) + " <span class=\"id\">" + Html::text(id) + "</span>";
}

}  // namespace lorvane::console
