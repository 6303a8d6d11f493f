/*
 * Decides whether an asset's failure is worth retrying. It lower-cases a provider failure's text
 * and searches it for fixed phrases, and leaves other failures to the store's database-condition
 * check.
 */
#include "worker/main/failure_kinds.hpp"

#include <array>
#include <string>

#include "worker/common/text.hpp"
#include "worker/providers/provider.hpp"
#include "worker/store/database_condition.hpp"

namespace lorvane {

namespace {

constexpr std::array<std::string_view, 8> k_transient_phrases = {
    "queue is full",      "rejected", "timeout", "timed out", "connection refused", "failed to establish a new connection",
    "max retries exceeded", "connection error"};
constexpr std::array<std::string_view, 2> k_timeout_phrases = {"timeout", "timed out"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  // Case-insensitive substring match: "Read Timed Out" lowers to "read timed out" and matches; an
  // empty text matches nothing.
  std::string lowered = to_lower(text);
  for (auto phrase : phrases) {
    if (lowered.find(phrase) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool has_transient_phrase(std::string_view error_text) { return contains_any(error_text, k_transient_phrases); }

bool has_timeout_phrase(std::string_view error_text) { return contains_any(error_text, k_timeout_phrases); }

}  // namespace lorvane

namespace lorvane {

bool is_transient_failure(const std::exception& failure) {
  // Only a ProviderError's text is searched; any other exception, even one mentioning a timeout,
  // is transient only by the database check.
  if (dynamic_cast<const ProviderError*>(&failure) != nullptr) {
    return has_transient_phrase(failure.what());
  }
  return store::is_passing_database_condition(failure);
}

}  // namespace lorvane
