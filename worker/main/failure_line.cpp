/*
 * Builds the failure line's parts; the static_assert keeps k_failure_line_start beginning with
 * k_log_prefix, so cutting that many bytes leaves the message part.
 */
#include "worker/main/failure_line.hpp"

#include "worker/common/log.hpp"

namespace lorvane {

static_assert(k_failure_line_start.substr(0, k_log_prefix.size()) == k_log_prefix);

std::string failure_message(const std::string& asset_id, const std::string& error) {
  return std::string(k_failure_line_start.substr(k_log_prefix.size())) + asset_id + ": " + error;
}

std::string failure_line_prefix(const std::string& asset_id) {
  return std::string(k_failure_line_start) + asset_id + ": ";
}

}  // namespace lorvane
