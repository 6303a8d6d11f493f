/*
 * Turns the page's filter into one failed-asset query: page 2 starts at offset 200, the total is
 * always counted, and re-queues are sought among the newest k_requeues_listed.
 */
#include "tools/console/failure_list.hpp"

namespace lorvane::console {

FailurePage read_failure_page(ops::ReadOnlyDatabase& db, const FailureFilter& filter) {
  ops::FailedAssetQuery query;
  query.list = filter.kind;
  query.since = filter.since;
  query.reason = filter.reason;
  query.offset = filter.page * k_failures_per_page;
  query.page_size = k_failures_per_page;
  query.count = ops::CountTotal::yes;
  query.requeues_window = k_requeues_listed;
  return ops::read_failed_assets(db, query);
}

}  // namespace lorvane::console
