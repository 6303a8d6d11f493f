// Which failures of an asset are worth another try: a provider failure whose
// text, lower-cased, holds one of the transient phrases, and a passing
// condition of the database (busy, locked or full, by its result code). Any
// other failure is permanent.
#pragma once

#include <exception>
#include <string_view>

namespace lorvane {

// "queue is full", "rejected", "timeout", "timed out", "connection refused",
// "failed to establish a new connection", "max retries exceeded",
// "connection error".
[[nodiscard]] bool has_transient_phrase(std::string_view error_text);
// "timeout", "timed out": a long caption that timed out is asked again at
// normal length.
[[nodiscard]] bool has_timeout_phrase(std::string_view error_text);

// A ProviderError with a transient phrase, or a passing database condition
// (store::is_passing_database_condition).
[[nodiscard]] bool is_transient_failure(const std::exception& failure);

}  // namespace lorvane
