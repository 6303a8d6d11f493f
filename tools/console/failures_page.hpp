// The console's failures page: the failed assets newest first with their
// time, model label and reason where the database keeps it, a filter by
// time and reason, and a form that re-queues the chosen ones or every
// failed asset (through the re-queue confirmation, which shows the count
// before anything changes). Every stored text is escaped (ops::Html). Pure
// function.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/html.hpp"
#include "tools/console/failure_list.hpp"

namespace lorvane::console {

// "1 passing failure in a row", "3 passing failures in a row".
[[nodiscard]] std::string passing_failures_text(std::int64_t count);

[[nodiscard]] ops::Html failures_body(const FailurePage& page, const FailureFilter& filter,
                                      const std::string& csrf);

}  // namespace lorvane::console
