/*
 * Carries out the console's POST changes: signing in and out, re-queueing, pausing or resuming the
 * workers and starting the re-embedding. Every handler writes its answer into `res` and returns; a
 * bad form gets a 400 page from message_body, and nothing is opened before the form has been
 * checked. Database changes happen only while `state.write_mutex` is held, on a connection opened
 * for that one request. A re-queue always runs as a dry run first, and runs for real only when the
 * confirmation form repeats the count that the dry run finds now.
 */
#include "tools/console/change_handlers.hpp"

#include <iostream>

#include "tools/common/ops_error.hpp"
#include "tools/common/time_argument.hpp"
#include "tools/common/writable_database.hpp"
#include "tools/console/action_pages.hpp"
#include "tools/console/console_state.hpp"
#include "tools/console/request_guard.hpp"
#include "tools/pause/worker_pause.hpp"
#include "tools/requeue/asset_requeue.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

// Sent when the sign-in throttle gives no time to answer; Retry-After asks the client to wait 30
// seconds.
HttpResponse too_many_sign_ins() {
  HttpResponse res;
  res.status = 429;
  res.set_header("Retry-After", "30");
  res.set_content("too many failed sign-ins from this address; try again in a minute\n",
                  "text/plain; charset=utf-8");
  return res;
}

void sign_in(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  // Without a configured token there is nothing to sign in to, so the form only leads back to the
  // overview.
  if (!state.options.token) {
    redirect(res, "/");
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const std::string& client = call.request.client;
  if (!tokens_equal(call.form.value("token"), *state.options.token)) {
    // The throttle records the failure and returns the earliest time the 401 may go out, or
    // nothing once this client's failures already wait too long.
    const auto answer_at = state.sign_ins.failed(client, now);
    if (!answer_at) {
      res = too_many_sign_ins();
      return;
    }
    send_html(res, 401, page_html(PageFrame{"Sign in", "", "", "", false}, login_body(true)));
    res.not_before = *answer_at;
    return;
  }
  // Any session the browser already had is closed, so the old id stops working once a new one is
  // opened.
  if (const auto old = state.session_of(call.request)) {
    state.sessions.close(old->id);
  }
  const Session s = state.sessions.open(true, now_seconds());
  set_session_cookie(res, s.id);
  redirect(res, "/");
  // The throttle settles this client's record, and what it returns becomes the redirect's
  // not_before.
  res.not_before = state.sign_ins.settled(client, now);
}

void sign_out(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  // Dereferenced without a check, because this route is only called with the session that passed
  // the anti-forgery check.
  state.sessions.close(call.session->id);
  redirect(res, state.options.token ? "/login" : "/");
}

void requeue(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  const FormBody& form = call.form;
  const Session& s = *call.session;
  RequeueChoice choice;
  choice.what = form.value("what");
  ops::RequeueSelection selection;
  if (choice.what == "failed") {
    selection.failed = true;
    // An empty `since` leaves failed_since unset, so failed assets of any time are chosen.
    choice.since = trim(form.value("since"));
    if (!choice.since.empty()) {
      try {
        // The time is read relative to now; a UsageError's message is shown to the user as a 400
        // page.
        selection.failed_since = ops::parse_time_argument("since", choice.since, now_micros());
      } catch (const ops::UsageError& e) {
        send_html(res, 400,
                  page_html(state.frame("Re-queue", "", s), message_body("Re-queue", e.what())));
        return;
      }
    }
  } else if (choice.what == "done_without_tags") {
    selection.done_without_tags = true;
  } else if (choice.what == "reanalyse") {
    choice.model_not = trim(form.value("model_not"));
    choice.before = trim(form.value("before"));
    choice.project = trim(form.value("project"));
    // Empty fields stay unset, and the check further down needs at least a model label or a time,
    // since a project alone does not select anything to re-analyse.
    if (!choice.model_not.empty()) {
      selection.done_model_not = choice.model_not;
    }
    if (!choice.project.empty()) {
      selection.project = choice.project;
    }
    if (!choice.before.empty()) {
      try {
        selection.done_before = ops::parse_time_argument("before", choice.before, now_micros());
      } catch (const ops::UsageError& e) {
        send_html(res, 400,
                  page_html(state.frame("Re-queue", "", s), message_body("Re-queue", e.what())));
        return;
      }
    }
    if (!selection.done_model_not && !selection.done_before) {
      send_html(res, 400,
                page_html(state.frame("Re-queue", "", s),
                          message_body("Re-queue", "give a model label or a time")));
      return;
    }
  } else if (choice.what == "ids") {
    choice.ids = form.values("id");
    // Zero ids gives "choose at least one asset"; more than k_max_chosen_ids gives "choose at most
    // N assets at once".
    if (choice.ids.empty() || choice.ids.size() > k_max_chosen_ids) {
      send_html(res, 400,
                page_html(state.frame("Re-queue", "", s),
                          message_body("Re-queue", choice.ids.empty()
                                                       ? "choose at least one asset"
                                                       : "choose at most " +
                                                             std::to_string(k_max_chosen_ids) +
                                                             " assets at once")));
      return;
    }
    selection.ids = choice.ids;
  } else {
    send_html(
        res, 400,
        page_html(state.frame("Re-queue", "", s), message_body("Re-queue", "unknown choice")));
    return;
  }
  // The lock covers both the dry run and the real run, so no other console change runs between
  // them.
  const std::lock_guard lock(state.write_mutex);
  store::Connection con = ops::open_for_writing(state.options.db_path);
  // One `now` serves both runs, so a time-based selection is read the same way both times.
  const auto now = now_micros();
  const ops::RequeueOutcome preview = ops::requeue_assets(con, selection, now, ops::DryRun::yes);
  const bool confirmed = form.value("confirm") == "yes";
  // `expect` is the count shown on the confirmation page. For example, if it says 12 but the dry
  // run now finds 13, the confirmation is shown again with the mismatch flagged. An empty preview
  // is never applied.
  const bool same_count = form.value("expect") == std::to_string(preview.requeued.size());
  if (!confirmed || !same_count || preview.requeued.empty()) {
    send_html(res, 200,
              page_html(state.frame("Re-queue", "", s),
                        requeue_confirm_body(choice, preview, s.csrf, confirmed && !same_count)));
    return;
  }
  const ops::RequeueOutcome done = ops::requeue_assets(con, selection, now, ops::DryRun::no);
  std::cout << "lorvane-console: re-queued " << done.requeued.size() << " assets" << std::endl;
  send_html(res, 200, page_html(state.frame("Re-queued", "", s), requeue_done_body(done)));
}

void change_pause(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  const std::string action = call.form.value("action");
  // Only "pause" and "resume" are accepted; anything else is refused before the database is
  // opened.
  if (action != "pause" && action != "resume") {
    send_html(res, 400,
              page_html(state.frame("Pause", "", *call.session),
                        message_body("Pause", "unknown choice")));
    return;
  }
  const std::lock_guard lock(state.write_mutex);
  store::Connection con = ops::open_for_writing(state.options.db_path);
  const ops::PauseOutcome outcome =
      ops::change_pause(con, action == "pause" ? ops::PauseAction::pause : ops::PauseAction::resume,
                        now_micros(), "the console");
  // A line goes to the log only when the outcome reports a change.
  if (outcome.changed) {
    std::cout << "lorvane-console: " << (action == "pause" ? "paused" : "resumed") << " the workers"
              << std::endl;
  }
  redirect(res, "/");
}

void start_reembed(ConsoleState& state, const RouteCall&, HttpResponse& res) {
  (void)state.reembed.start();
  redirect(res, "/");
}

}  // namespace lorvane::console
