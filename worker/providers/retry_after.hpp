// A server's Retry-After header, read as the seconds it asks to be left
// alone.
//
// `retry_after_seconds(value, now)` takes the header's value as received:
// delta-seconds (decimal digits only, e.g. "120") or an HTTP date in the
// IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"), counted from `now`
// (a date in the past is 0 seconds). Either is capped at
// k_max_retry_after_seconds, so a server cannot park the worker for days.
// An empty value, or one of any other form, gives nothing. Pure; never
// fails; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace lorvane {

// One hour.
inline constexpr double k_max_retry_after_seconds = 3600;

[[nodiscard]] std::optional<double> retry_after_seconds(std::string_view value,
                                                        std::chrono::system_clock::time_point now);

}  // namespace lorvane
