// What lorvane-requeue prints about a re-queue.
//
// `requeue_text(outcome, dry_run)` gives, for a run:
//   re-queued 3 assets (1 done, 2 failed)
// and for a dry run every asset that would change, then the count:
//   would re-queue 3 assets:
//     a-9 (IMG_0009.jpg)  failed
//     ...
//   would re-queue 3 assets (1 done, 2 failed); dry run, nothing changed
// followed in both by a line per group left alone, with at most 10 ids each:
//   left alone, processing (a worker may hold it; --include-processing takes it too): a-3
//   left alone, already pending: a-5
//   left alone, in the trash: a-7, a-8 and 12 more
// The earlier statuses are counted in byte order, a null status as
// "(null)". Stored texts are shown with control characters escaped (printable). Pure
// function; never fails.
#pragma once

#include <string>

#include "tools/requeue/asset_requeue.hpp"

namespace lorvane::ops {

[[nodiscard]] std::string requeue_text(const RequeueOutcome& outcome, DryRun dry_run);

}  // namespace lorvane::ops
