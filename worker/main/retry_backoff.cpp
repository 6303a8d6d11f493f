/*
 * Turns the back-off settings into the sleep after a re-queue: the base alone, or the base doubled
 * for each re-queue in a row and held to the cap.
 */
#include "worker/main/retry_backoff.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane {

double grown_backoff(double base, double cap, std::int64_t in_row) {
  if (!(cap >= 0) || !(base > 0)) {
    return base;
  }
  double seconds = base;
  // Example: base 5, cap 30, in_row 4 doubles 5 to 10, 20, then 40, and the min below brings it to
  // 30.
  for (std::int64_t i = 1; i < in_row && seconds < cap; ++i) {
    seconds *= 2;
  }
  return std::max(base, std::min(seconds, cap));
}

double backoff_seconds(const SettingsSource& settings, std::int64_t in_row) {
  const double base = setting_seconds(settings, setting::k_retry_backoff_seconds);
  if (setting_text(settings, setting::k_retry_backoff_max_seconds).empty()) {
    return base;
  }
  return grown_backoff(base, setting_seconds(settings, setting::k_retry_backoff_max_seconds),
                       in_row);
}

}  // namespace lorvane
