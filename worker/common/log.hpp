// The worker's log: one line per event on standard output, each beginning
// "[worker] " and flushed at once, so a host tailing the log sees it.
#pragma once

#include <string_view>

namespace lorvane {

void log_line(std::string_view text);

}  // namespace lorvane
