/*
 * Decides from a request's head alone whether it is refused at once or handed on with its route's
 * kind of work, then gives the change handlers the anti-forgery check and its 403 answer.
 * `screen_request` tries the host, the Origin of a POST, the method, the token or session, the
 * route and the query's field lengths in turn, and the first that fails builds a finished response
 * marked `Work::at_once`. A wrong Bearer token also goes through `state.sign_ins`, which either
 * delays the answer or turns it into a 429. `check_anti_forgery` reads the session again from the
 * request.
 */
#include "tools/console/access_policy.hpp"

#include "tools/console/change_handlers.hpp"
#include "tools/console/console_state.hpp"
#include "tools/console/request_guard.hpp"
#include "tools/console/route_table.hpp"

namespace lorvane::console {

namespace {

// Each refusal is a finished HTML answer sent without reading the body.
Screening refuse(int status, std::string text) {
  HttpResponse res;
  send_html(res, status, std::move(text));
  return Screening{std::move(res), Work::at_once};
}

// The token is needed and missing: where a signed-out request goes.
Screening signed_out(ConsoleState& state, const HttpRequest& head, const Route* route) {
  HttpResponse res;
  // Only a known page route is sent to /login; a path without a route gets the 401 with a Bearer
  // challenge.
  if (route != nullptr && route->access == Access::page) {
    redirect(res, "/login");
  } else {
    res.set_header("WWW-Authenticate", "Bearer");
    send_html(res, 401, "sign in first\n");
  }
  // A token that was sent but is wrong counts against the client; with no header, or a scheme
  // other than Bearer, the answer is not delayed.
  if (bearer_token(head.authorization)) {
    // A wrong token tried: answered late, as a failed sign-in.
    const auto answer_at = state.sign_ins.failed(head.client, std::chrono::steady_clock::now());
    // No time back means the client has failed too often, so it gets the 429 instead of the
    // sign-in answer.
    if (!answer_at) {
      return Screening{too_many_sign_ins(), Work::at_once};
    }
    res.not_before = *answer_at;
  }
  return Screening{std::move(res), Work::at_once};
}

}  // namespace

Screening screen_request(ConsoleState& state, const HttpRequest& head) {
  if (!host_allowed(head.host, state.options)) {
    return refuse(421, "this console does not answer to that host name\n");
  }
  const bool post = head.method == "POST";
  // The Origin is checked before the method, so a cross-origin POST is refused with 403 whatever
  // its route.
  if (post && !origin_allowed(head.origin, head.host)) {
    return refuse(403, "refused: a change must come from this console's own pages\n");
  }
  if (head.method != "GET" && !post) {
    return refuse(405, "method not allowed\n");
  }
  const Route* route = route_for(head.method, head.path);
  // Only open routes skip the token; a path without a route still needs it, so with a token set an
  // unknown path answers 401 or 303 before it could answer 404.
  const bool open = route != nullptr && route->access == Access::open;
  // A correct Bearer header is enough; without one the request needs a session that has signed in.
  if (state.options.token && !open && !state.bearer_ok(head)) {
    const auto s = state.session_of(head);
    if (!s || !s->signed_in) {
      return signed_out(state, head, route);
    }
  }
  if (route == nullptr) {
    HttpResponse res;
    // A bare 404, with no body set here.
    res.status = 404;
    return Screening{std::move(res), Work::at_once};
  }
  if (longest_field(head.query) > k_max_field_chars) {
    return refuse(400, "refused: a field of the query is longer than " +
                           std::to_string(k_max_field_chars) + " characters\n");
  }
  // No response means the caller goes on with the route's kind of work.
  return Screening{std::nullopt, route->work};
}

std::optional<Session> check_anti_forgery(ConsoleState& state, const HttpRequest& request,
                                          const FormBody& form) {
  const auto s = state.session_of(request);
  // Fails for a request without a known session as well as for a missing or different token.
  if (!s || !tokens_equal(form.value("csrf"), s->csrf)) {
    return std::nullopt;
  }
  return s;
}

HttpResponse forged_change() {
  HttpResponse res;
  send_html(res, 403,
            "refused: the form's anti-forgery token is missing or wrong; reload the page\n");
  return res;
}

}  // namespace lorvane::console
