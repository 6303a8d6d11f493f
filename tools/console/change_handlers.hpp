// The console's POST handlers: signing in and out, re-queueing, pausing
// the workers and starting the re-embedding. The route table (route_table.hpp) names each
// one's access rule; every one but the sign-in is called only with the
// session whose anti-forgery token its form carried (`RouteCall::session`).
// Changes go through the re-queue and re-embed tools' code, one at a time.
//
// A wrong token at the sign-in is answered 401 after the client's sign-in
// delay (sign_in_throttle.hpp), or 429 at once when its failures already
// wait too long.
#pragma once

#include "tools/console/route_table.hpp"

namespace lorvane::console {

void sign_in(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void sign_out(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void requeue(ConsoleState& state, const RouteCall& call, HttpResponse& response);
void start_reembed(ConsoleState& state, const RouteCall& call, HttpResponse& response);
// The overview's pause button ("action" pause or resume, lorvane-pause's pause).
void change_pause(ConsoleState& state, const RouteCall& call, HttpResponse& response);

// The answer for a client whose failed sign-ins already wait too long.
[[nodiscard]] HttpResponse too_many_sign_ins();

}  // namespace lorvane::console
