// The console's routes, each once: its method and path, who may call it,
// whether it needs the session's anti-forgery token, where its answer is
// made and its handler. The server's routing (route_for) and the sign-in
// rules (access_policy.hpp) both read this table, so a route cannot be
// added without its access rule.
//
// The rules the table keeps: a GET changes nothing (no GET handler writes
// to the database or starts a job); every POST but the sign-in itself
// carries the anti-forgery token; with a token set, only the sign-in page
// and form and the page's script and style are open.
#pragma once

#include <span>
#include <string_view>

#include "tools/console/form_body.hpp"
#include "tools/console/http_request.hpp"
#include "tools/console/http_server.hpp"
#include "tools/console/session_table.hpp"

namespace lorvane::console {

struct ConsoleState;

enum class Method { get, post };

enum class Access {
  // Anyone who may reach the console (its Host, and a POST's Origin).
  open,
  // A page: signed in (or the token as a Bearer); a browser signed out is
  // sent to the sign-in page.
  page,
  // Signed in (or the token as a Bearer); otherwise 401.
  signed_in,
};

enum class Forgery { none, anti_forgery };

struct RouteCall {
  const HttpRequest& request;
  // The POST's form fields; empty for a GET.
  const FormBody& form;
  // For an anti-forgery route, the session whose token the form carried;
  // null for the others.
  const Session* session;
};

using RouteHandler = void (*)(ConsoleState& state, const RouteCall& call, HttpResponse& response);

struct Route {
  Method method;
  std::string_view path;
  Access access;
  Forgery forgery;
  Work work;
  RouteHandler handler;
};

[[nodiscard]] std::span<const Route> console_routes();
// The route of that method ("GET", "POST") and decoded path; null for none.
[[nodiscard]] const Route* route_for(std::string_view method, std::string_view path);
[[nodiscard]] std::string_view method_name(Method method);

}  // namespace lorvane::console
