/*
 * Builds the HTML bodies for the console's re-queue confirmation and result, the sign-in form and
 * a plain message. The confirmation shows the dry run's report and, when it found assets, a form
 * that posts the operator's choice back to /requeue with the anti-forgery field, "confirm" set to
 * yes and "expect" set to the dry run's count, so the handler can tell whether the count changed
 * in between. The result page shows the real run's report in the same words as lorvane-requeue.
 */
#include "tools/console/action_pages.hpp"

#include "tools/console/page_frame.hpp"
#include "tools/requeue/requeue_report.hpp"

namespace lorvane::console {

using ops::Html;

Html requeue_confirm_body(const RequeueChoice& choice, const ops::RequeueOutcome& dry_run,
                          const std::string& csrf, bool count_changed) {
  // The dry run's count goes both into the "expect" field and into the button's label.
  const std::size_t n = dry_run.requeued.size();
  Html out = "<h1>Re-queue</h1>";
  if (count_changed) {
    out +=
        "<p class=\"problem\">The count changed since it was shown; nothing changed. Here it is "
        "again.</p>";
  }
  out += "<pre class=\"report\">" + Html::text(ops::requeue_text(dry_run, ops::DryRun::yes)) +
         "</pre>";
  // With nothing found there is no form, only the report and a way back.
  if (n == 0) {
    return out + "<p>Nothing to re-queue. <a href=\"/\">back to the overview</a></p>";
  }
  out += "<form method=\"post\" action=\"/requeue\">" + csrf_field(csrf) +
         "<input type=\"hidden\" name=\"what\" value=\"" + Html::text(choice.what) + "\">";
  // Optional fields are left out of the form when empty.
  if (!choice.since.empty()) {
    out += "<input type=\"hidden\" name=\"since\" value=\"" + Html::text(choice.since) + "\">";
  }
  const auto hidden = [&](const char* name, const std::string& value) {
    if (!value.empty()) {
      out += Html("<input type=\"hidden\" name=\"") + name + "\" value=\"" + value + "\">";
    }
  };
  hidden("model_not", choice.model_not);
  hidden("before", choice.before);
  hidden("project", choice.project);
  // Each chosen asset gets its own "id" field, so the ids come back as repeated values.
  for (const std::string& id : choice.ids) {
    out += "<input type=\"hidden\" name=\"id\" value=\"" + Html::text(id) + "\">";
  }
  // For n = 1 the button reads "re-queue 1 asset", for n = 3 "re-queue 3 assets".
  out += "<input type=\"hidden\" name=\"expect\" value=\"" + Html::text(std::to_string(n)) +
         "\"><input type=\"hidden\" name=\"confirm\" value=\"yes\">"
         "<button type=\"submit\" id=\"confirm\">re-queue " +
         Html::text(std::to_string(n)) + (n == 1 ? Html(" asset") : Html(" assets")) +
         "</button> <a href=\"/\">cancel</a></form>";
  return out;
}

Html requeue_done_body(const ops::RequeueOutcome& outcome) {
  return "<h1>Re-queued</h1><pre class=\"report\" id=\"requeue-report\">" +
         Html::text(ops::requeue_text(outcome, ops::DryRun::no)) +
         "</pre><p><a href=\"/\">overview</a> &middot; <a href=\"/failures\">failures</a></p>";
}

Html login_body(bool refused) {
  Html out = "<h1>Sign in</h1>";
  // Set after a token that did not match; the form itself is the same either way.
  if (refused) {
    out += "<p class=\"problem\">That is not the console's token.</p>";
  }
  return out +
         "<form method=\"post\" action=\"/login\"><label>token <input type=\"password\" "
         "name=\"token\""
         " autocomplete=\"current-password\" autofocus></label> <button type=\"submit\">sign "
         "in</button>"
         "</form>";
}

Html message_body(const std::string& title, const std::string& text) {
  return "<h1>" + Html::text(title) + "</h1><p class=\"problem\">" + Html::text(text) +
         "</p><p><a href=\"/\">overview</a></p>";
}

}  // namespace lorvane::console
