// What the worker prints on standard error when a failure ends it.
//
// `fatal_text(program, failure)` gives the line
//   "{program}: {step} ({path or setting}): {the failure's own message}"
// for a StepFailure (fatal_step.hpp), or "{program}: {message}" for any
// other failure, followed by lines "{program}: hint: ..." for the common
// causes it recognises: a database file without the host application's
// tables (and whether the worker has just created that file), a named pipe
// or a device where the database should be, a missing or
// read-only folder or file, a file that is no database, a lock held too
// long, a full disk, an empty database path, a sleep setting that cannot be
// slept. It looks at the file system (existence and access of the database
// and its folder) to choose the hint; it changes nothing. Every line ends
// with "\n". Never fails.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "worker/main/fatal_step.hpp"

namespace lorvane {

[[nodiscard]] std::string fatal_text(std::string_view program, const std::exception& failure);

// The hints alone, one text per hint (without the program prefix).
[[nodiscard]] std::vector<std::string> fatal_hints(const StepFailure& failure);

}  // namespace lorvane
