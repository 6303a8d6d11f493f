// The worker's log: one line per event on standard output, each beginning
// "[worker] " and flushed at once, so a host tailing the log sees it.
// `log_stderr_line` writes the same form to standard error, for progress
// that stays out of the event log (a model download). Never fail.
#pragma once

#include <string_view>

namespace lorvane {

void log_line(std::string_view text);
void log_stderr_line(std::string_view text);

}  // namespace lorvane
