// The lines every console page shows above its body while they hold: the
// pause (lorvane-pause, or the overview's button) and an outage (every
// running worker waiting for its station), in lorvane-status's own words
// (worker_report.hpp's pause_line and outage_line).
//
// `console_banners(status)` takes them from a status already read;
// `read_banners(db_path, now)` reads only what they need (the pause row and
// the live-worker files) and gives none when the database cannot be read:
// the page itself says why. Neither fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/status/queue_status.hpp"

namespace lorvane::console {

[[nodiscard]] std::vector<std::string> console_banners(const ops::QueueStatus& status);
[[nodiscard]] std::vector<std::string> read_banners(const std::string& db_path, std::int64_t now);

// Whether the queue moves: some worker runs, none is paused and they are
// not all waiting for their station. An estimate of the time left means
// something only then.
[[nodiscard]] bool queue_moves(const ops::QueueStatus& status);

}  // namespace lorvane::console
