#include "tools/console/page_frame.hpp"

#include "tools/common/html_text.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

namespace {

const std::pair<const char*, const char*> k_nav[] = {
    {"overview", "/"}, {"failures", "/failures"}, {"assets", "/assets"}, {"search", "/search"}};

}  // namespace

std::string page_html(const PageFrame& frame, const std::string& body) {
  using ops::escape_html;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += escape_html(frame.title) + " - Lorvane console</title>\n";
  out += "<link rel=\"stylesheet\" href=\"/static/console.css\">\n"
         "<script src=\"/static/console.js\" defer></script>\n</head>\n<body>\n<nav class=\"top\">"
         "<strong>Lorvane console</strong>";
  for (const auto& [name, href] : k_nav) {
    out += std::string("<a href=\"") + href + "\"" +
           (frame.active == name ? " class=\"active\" aria-current=\"page\"" : "") + ">" + name +
           "</a>";
  }
  if (!frame.db_path.empty()) {
    out += "<span class=\"db\">" + escape_html(frame.db_path) + "</span>";
  }
  if (frame.signed_in) {
    out += "<form method=\"post\" action=\"/logout\" class=\"inline\">" + csrf_field(frame.csrf) +
           "<button type=\"submit\">sign out</button></form>";
  }
  out += "</nav>\n<main>\n";
  for (const std::string& banner : frame.banners) {
    out += "<p class=\"banner problem\" role=\"status\">" + escape_html(banner) + "</p>\n";
  }
  out += body + "\n</main>\n</body>\n</html>\n";
  return out;
}

std::string csrf_field(const std::string& token) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + ops::escape_html(token) + "\">";
}

std::string query_url(const std::string& path, const QueryParams& params) {
  std::string out = path;
  char sep = '?';
  for (const auto& [name, value] : params) {
    if (value.empty()) {
      continue;
    }
    out += sep + percent_encode(name) + "=" + percent_encode(value);
    sep = '&';
  }
  return out;
}

std::string asset_name_html(const std::string& id, const std::optional<std::string>& name) {
  if (!name || name->empty()) {
    return ops::escape_html(id);
  }
  return ops::escape_html(*name) + " <span class=\"id\">" + ops::escape_html(id) + "</span>";
}

}  // namespace lorvane::console
