// The console's GET handlers: its pages, the live overview, the metrics,
// the pictures and the page's script and style. Each reads through a fresh
// read-only connection (or nothing) and changes nothing in the database;
// a page opens a session for a browser that has none. The route table
// (route_table.hpp) names the path and access rule of each. A failure to
// read throws, and the server answers 500 with its text.
#pragma once

#include "tools/console/route_table.hpp"

namespace lorvane::console {

void overview_page(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void live_overview(ConsoleState& state, const RouteCall& call, HttpResponse& response);
// lorvane-status --prometheus, for a scraper.
void metrics_text(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void failures_page(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void assets_page(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void asset_page(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void search_page(ConsoleState& state, const RouteCall& call, HttpResponse& response);
// A reduced copy of an asset's stored picture (?id=, ?side=0 for the full size).
void thumbnail(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void login_page(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void console_js(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void console_css(ConsoleState& state, const RouteCall& call, HttpResponse& response);

}  // namespace lorvane::console
