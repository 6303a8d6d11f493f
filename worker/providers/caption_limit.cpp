#include "worker/providers/caption_limit.hpp"

#include <stdexcept>
#include <string>

#include "worker/common/settings.hpp"

namespace lorvane {

namespace {

constexpr const char* k_limit_name = "LORVANE_MAX_CAPTION_BYTES";

}  // namespace

std::int64_t max_caption_bytes(const SettingsSource& settings) {
  return parse_whole_number(
      k_limit_name, settings.text(k_limit_name, std::to_string(k_default_max_caption_bytes), EmptyValue::means_default));
}

void check_caption_length(std::string_view caption, std::int64_t limit) {
  if (limit > 0 && static_cast<std::int64_t>(caption.size()) > limit) {
    throw std::runtime_error("Caption too long: " + std::to_string(caption.size()) + " bytes, more than the limit of " +
                             std::to_string(limit) + " bytes (" + k_limit_name + ")");
  }
}

}  // namespace lorvane
