// The worker's time text for `asset_ai.updated_at`: UTC in ISO 8601 form with
// microseconds, 2024-05-01T12:34:56.123456Z, and no fraction at all at a
// whole second (2024-05-01T12:34:56Z). The queue orders these texts byte by
// byte, where "." sorts before "Z": 12:00:00.500000Z comes before 12:00:00Z.
//
// Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace lorvane::store {

using Microseconds = std::chrono::sys_time<std::chrono::microseconds>;

// `when` in the form above. Years outside 0000..9999 are not supported.
[[nodiscard]] std::string format_iso_utc(Microseconds when);

}  // namespace lorvane::store
