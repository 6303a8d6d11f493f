/*
 * Formats the texts every tool prints alike: asset labels and stored text go through the worker's
 * control-character escaping, and a wait becomes at most two units, the larger one and the next
 * below it.
 */
#include "tools/common/report_text.hpp"

#include <cmath>
#include <cstdio>

#include "worker/common/log.hpp"

namespace lorvane::ops {

std::string asset_label(const std::string& id, const Text& name) {
  std::string out = printable(id);
  if (name && !name->empty()) {
    out += " (" + printable(*name) + ")";
  }
  return out;
}

std::string printable(const std::string& text) { return escape_control_characters(text); }

// The test "!(seconds > 0)" sends zero, negatives and NaN alike to "0s".
std::string format_wait(double seconds) {
  if (!(seconds > 0)) {
    return "0s";
  }
  // Fractions are dropped before the split: 59.9 s prints "59s", and 3725 s gives 3725 / 3600 = 1
  // hour and (3725 % 3600) / 60 = 2 minutes, "1h 02m", with the seconds unshown.
  const auto total = static_cast<long long>(std::floor(seconds));
  char buf[64];
  if (total < 60) {
    std::snprintf(buf, sizeof buf, "%llds", total);
  } else if (total < 3600) {
    std::snprintf(buf, sizeof buf, "%lldm %02llds", total / 60, total % 60);
  } else if (total < 86400) {
    std::snprintf(buf, sizeof buf, "%lldh %02lldm", total / 3600, (total % 3600) / 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lldd %02lldh", total / 86400, (total % 86400) / 3600);
  }
  return buf;
}

}  // namespace lorvane::ops
