/*
 * Classifies a ProviderError by searching its lower-cased message for fixed phrases. The permanent
 * mark overrides the transient and time-out answers but not the unavailability one.
 */
#include "worker/providers/failure_kinds.hpp"

#include <array>
#include <string>
#include <string_view>

#include "worker/common/text.hpp"
#include "worker/providers/provider.hpp"

namespace lorvane {

namespace {

constexpr std::array<std::string_view, 8> k_transient_phrases = {
    "queue is full",
    "rejected",
    "timeout",
    "timed out",
    "connection refused",
    "failed to establish a new connection",
    "max retries exceeded",
    "connection error"};
constexpr std::array<std::string_view, 2> k_timeout_phrases = {"timeout", "timed out"};
constexpr std::array<std::string_view, 2> k_unavailable_phrases = {"not available",
                                                                   "not supported"};

template <std::size_t N>
bool contains_any(const ProviderError& error, const std::array<std::string_view, N>& phrases) {
  // The message is lower-cased once per question, so every phrase in the lists must be written in
  // lower case to match.
  const std::string lowered = to_lower(error.what());
  for (auto phrase : phrases) {
    if (lowered.find(phrase) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_transient(const ProviderError& error) {
  return error.kind() != ProviderFailure::permanent && contains_any(error, k_transient_phrases);
}

bool is_timeout(const ProviderError& error) {
  return error.kind() != ProviderFailure::permanent && contains_any(error, k_timeout_phrases);
}

// There is no kind check here, so even a permanent failure can report that the operation is not
// offered.
bool says_unavailable(const ProviderError& error) {
  return contains_any(error, k_unavailable_phrases);
}

}  // namespace lorvane
