/*
 * Holds the console's single route table and answers lookups against it by a linear scan.
 * console_routes hands out the whole table as a span over the static array, and route_for matches
 * a request's method text and decoded path against the same entries. The server's dispatch and
 * anything else reading console_routes therefore see one list in one order.
 */
#include "tools/console/route_table.hpp"

#include "tools/console/change_handlers.hpp"
#include "tools/console/overview_page.hpp"
#include "tools/console/page_handlers.hpp"

namespace lorvane::console {

namespace {

using enum Method;
using enum Access;
using enum Forgery;

// Pages and reads on the page workers, pictures on their own (a slow
// picture never holds a page back), the fixed script and style at once.
const Route k_routes[] = {
    {get, "/", page, none, Work::pages, &overview_page},
    {get, k_live_overview_path, signed_in, none, Work::pages, &live_overview},
    {get, "/metrics", signed_in, none, Work::pages, &metrics_text},
    {get, "/failures", page, none, Work::pages, &failures_page},
    {get, "/assets", page, none, Work::pages, &assets_page},
    {get, "/asset", page, none, Work::pages, &asset_page},
    {get, "/search", page, none, Work::pages, &search_page},
    {get, "/thumb", signed_in, none, Work::pictures, &thumbnail},
    {get, "/login", open, none, Work::at_once, &login_page},
    {get, "/static/console.js", open, none, Work::at_once, &console_js},
    {get, "/static/console.css", open, none, Work::at_once, &console_css},
    {post, "/login", open, none, Work::pages, &sign_in},
    {post, "/logout", signed_in, anti_forgery, Work::pages, &sign_out},
    {post, "/requeue", signed_in, anti_forgery, Work::pages, &requeue},
    {post, "/reembed", signed_in, anti_forgery, Work::pages, &start_reembed},
    {post, "/pause", signed_in, anti_forgery, Work::pages, &change_pause},
};

}  // namespace

// The span views the static array itself, so it stays valid for the whole run and covers all 16
// entries in table order.
std::span<const Route> console_routes() { return k_routes; }

// Any value other than get is named "POST", which covers both of the enum's members.
std::string_view method_name(Method method) { return method == Method::get ? "GET" : "POST"; }

const Route* route_for(std::string_view method, std::string_view path) {
  for (const Route& route : k_routes) {
    // Both parts must match exactly. The method text is compared case-sensitively with "GET" or
    // "POST", so "HEAD" or "get" finds nothing. The path is compared whole, with no prefix
    // matching. "/login" appears twice and is told apart only by its method.
    if (method_name(route.method) == method && route.path == path) {
      return &route;
    }
  }
  return nullptr;
}

}  // namespace lorvane::console
