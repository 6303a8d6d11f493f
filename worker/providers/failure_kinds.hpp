// What a ProviderError says about itself, read from its text alone,
// lower-cased, as plain phrases. The clients word their failures so that
// these questions have the right answers (the HTTP layer describes a
// time-out or a refused connection in such words); the worker loop and the
// tagging stage ask here rather than searching the text themselves.
//
// Pure functions; thread-safe; nothing fails.
#pragma once

#include "worker/providers/provider.hpp"

namespace lorvane {

// A ProviderError marked ProviderFailure::permanent is neither transient nor
// a time-out, whatever its text holds.
//
// Worth another try later: the text holds "queue is full", "rejected",
// "timeout", "timed out", "connection refused", "failed to establish a new
// connection", "max retries exceeded" or "connection error".
[[nodiscard]] bool is_transient(const ProviderError& error);
// The request timed out: "timeout" or "timed out". A long caption that timed
// out is asked again at normal length.
[[nodiscard]] bool is_timeout(const ProviderError& error);
// The operation is not offered: "not available" or "not supported". The
// tagging stage stops asking for outlines after one such answer.
[[nodiscard]] bool says_unavailable(const ProviderError& error);

}  // namespace lorvane
