// The console's pages around a change: the re-queue confirmation (the
// count and the assets, in lorvane-requeue's own words, before anything
// changes), its result, the sign-in form, and a plain message.
//
// `requeue_confirm_body` carries the choice back in hidden fields with
// "confirm" and the count expected, so the change is made only for the
// count the operator saw. Every stored text is escaped (ops::Html). Pure
// functions.
#pragma once

#include <string>
#include <vector>

#include "tools/common/html.hpp"
#include "tools/requeue/asset_requeue.hpp"

namespace lorvane::console {

struct RequeueChoice {
  std::string what;  // "failed", "done_without_tags", "ids" or "reanalyse"
  std::vector<std::string> ids;
  std::string since;  // with "failed": as the operator wrote it
  // With "reanalyse": the model label not wanted, the time as written, the
  // project ("" for none).
  std::string model_not;
  std::string before;
  std::string project;
};

[[nodiscard]] ops::Html requeue_confirm_body(const RequeueChoice& choice,
                                             const ops::RequeueOutcome& dry_run,
                                             const std::string& csrf, bool count_changed);
[[nodiscard]] ops::Html requeue_done_body(const ops::RequeueOutcome& outcome);
[[nodiscard]] ops::Html login_body(bool refused);
[[nodiscard]] ops::Html message_body(const std::string& title, const std::string& text);

}  // namespace lorvane::console
