// Who may do what on the console, decided from the route table
// (route_table.hpp) and the request's head, before its body is read.
//
// `screen_request(state, head)`, in this order:
//   a Host the console does not answer to (request_guard.hpp)   421
//   a POST without this console's own Origin                    403
//   a method other than GET and POST                            405
//   with a token, a route other than an open one (and any path
//   without a route) without the token as a Bearer or a signed-in
//   session: a page sent to /login (303), anything else          401
//   no route for the method and path                            404
//   a query field longer than k_max_field_chars                 400
// and otherwise the route's kind of work. A wrong Bearer token counts as
// a failed sign-in (sign_in_throttle.hpp): its 303/401 is answered after
// the client's delay, or 429 at once.
//
// `check_anti_forgery(state, request, form)`: for a route that needs it,
// the session whose anti-forgery token the form carries; nothing (the
// caller answers 403) for a missing or wrong token or an unknown session.
#pragma once

#include <optional>

#include "tools/console/form_body.hpp"
#include "tools/console/http_request.hpp"
#include "tools/console/http_server.hpp"
#include "tools/console/session_table.hpp"

namespace lorvane::console {

struct ConsoleState;

[[nodiscard]] Screening screen_request(ConsoleState& state, const HttpRequest& head);
[[nodiscard]] std::optional<Session> check_anti_forgery(ConsoleState& state,
                                                        const HttpRequest& request,
                                                        const FormBody& form);
// The 403 answer for a change without a right anti-forgery token.
[[nodiscard]] HttpResponse forged_change();

}  // namespace lorvane::console
