#include "worker/main/retry_backoff.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "worker/common/settings.hpp"

namespace lorvane {

double grown_backoff(double base, double cap, std::int64_t in_row) {
  if (!(cap >= 0) || !(base > 0)) {
    return base;
  }
  double seconds = base;
  for (std::int64_t i = 1; i < in_row && seconds < cap; ++i) {
    seconds *= 2;
  }
  return std::max(base, std::min(seconds, cap));
}

double backoff_seconds(const SettingsSource& settings, std::int64_t in_row) {
  const double base = parse_decimal_seconds("LORVANE_RETRY_BACKOFF_SECONDS",
                                            settings.text("LORVANE_RETRY_BACKOFF_SECONDS", "5.0", EmptyValue::is_value));
  const std::optional<std::string> cap_text = settings.get("LORVANE_RETRY_BACKOFF_MAX_SECONDS");
  if (!cap_text || cap_text->empty()) {
    return base;
  }
  return grown_backoff(base, parse_decimal_seconds("LORVANE_RETRY_BACKOFF_MAX_SECONDS", *cap_text), in_row);
}

}  // namespace lorvane
