// Which provider failures are worth another try. Decided by the failure's
// text alone, lower-cased, searched for plain phrases.
#pragma once

#include <string_view>

namespace lorvane {

// "queue is full", "rejected", "timeout", "timed out", "connection refused",
// "failed to establish a new connection", "max retries exceeded",
// "connection error".
[[nodiscard]] bool has_transient_phrase(std::string_view error_text);
// "timeout", "timed out": a long caption that timed out is asked again at
// normal length.
[[nodiscard]] bool has_timeout_phrase(std::string_view error_text);

}  // namespace lorvane
