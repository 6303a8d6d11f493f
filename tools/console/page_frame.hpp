// The frame every console page shares, and the small pieces of HTML the
// pages build from.
//
// `page_html(frame, body)` is a whole document: the title, the style sheet
// and the one script (both served by the console itself, so the page's
// Content-Security-Policy allows no inline script), the navigation with
// `frame.active` marked, the database's path (left out when empty: the
// sign-in page shows it to nobody), `frame.banners`, and `body`. Pages are
// made of ops::Html (tools/common/html.hpp), so every text that is not
// markup written in the code reaches them escaped. `csrf_field(token)` is
// the hidden form field the console's POST handlers check.
// `query_url(path, params)` joins percent-encoded parameters
// ("/assets?tag=dog&page=2"), leaving out empty values; it is text, escaped
// when added to a page. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/html.hpp"

namespace lorvane::console {

struct PageFrame {
  std::string title;
  std::string active;  // "overview", "failures", "assets", "search"
  std::string db_path;
  std::string csrf;
  // A token guards the console: the page offers to sign out.
  bool signed_in = false;
  // Lines shown above every page's body while they hold (the pause, an
  // outage: console_banner), as plain text; empty: none.
  std::vector<std::string> banners{};
};

[[nodiscard]] std::string page_html(const PageFrame& frame, const ops::Html& body);
[[nodiscard]] ops::Html csrf_field(const std::string& token);

using QueryParams = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] std::string query_url(const std::string& path, const QueryParams& params);

// "IMG_0009.jpg <span class="id">a-9</span>" or the id alone.
[[nodiscard]] ops::Html asset_name_html(const std::string& id,
                                        const std::optional<std::string>& name);

}  // namespace lorvane::console
