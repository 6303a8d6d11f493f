// The console's failures page: the failed assets newest first with their
// time, model label and reason where the database keeps it, a filter by
// time and reason, and a form that re-queues the chosen ones or every
// failed asset (through the re-queue confirmation, which shows the count
// before anything changes). Every stored text is escaped. Pure function.
#pragma once

#include <string>

#include "tools/console/failure_list.hpp"

namespace lorvane::console {

[[nodiscard]] std::string failures_body(const FailurePage& page, const FailureFilter& filter,
                                        const std::string& csrf);

}  // namespace lorvane::console
