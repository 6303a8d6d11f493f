/*
 * Reads the caption limit from the settings table and turns a caption over it into an ordinary
 * runtime error whose text names the limit's setting.
 */
#include "worker/providers/caption_limit.hpp"

#include <stdexcept>
#include <string>

#include "worker/common/settings_table.hpp"

namespace lorvane {

namespace {

constexpr std::string_view k_limit_name = setting::k_max_caption_bytes.name;

}  // namespace

std::int64_t max_caption_bytes(const SettingsSource& settings) {
  return setting_whole_number(settings, setting::k_max_caption_bytes);
}

void check_caption_length(std::string_view caption, std::int64_t limit) {
  // A limit of 0 or below disables the check; the caption's size is compared as a signed 64-bit
  // count.
  if (limit > 0 && static_cast<std::int64_t>(caption.size()) > limit) {
    throw std::runtime_error("Caption too long: " + std::to_string(caption.size()) +
                             " bytes, more than the limit of " + std::to_string(limit) +
                             " bytes (" + std::string(k_limit_name) + ")");
  }
}

}  // namespace lorvane
