#include "worker/tagging/tagging_settings.hpp"

#include "worker/common/settings.hpp"
#include "worker/common/text.hpp"

namespace lorvane::tagging {
namespace {

constexpr const char* k_top_n_name = "LORVANE_SEGMENT_TOP_N";
constexpr const char* k_mode_name = "LORVANE_TAGS_MODE";

std::int64_t top_n_from(const std::optional<std::string>& value) {
  return parse_whole_number(k_top_n_name, value.value_or("8"));
}

std::string mode_from(const std::optional<std::string>& value) {
  const bool use_default = !value || value->empty();
  return to_lower(use_default ? std::string("hybrid") : *value);
}

}  // namespace

TaggingSettings read_tagging_settings(const SettingsSource& source) {
  TaggingSettings settings;
  settings.top_n = top_n_from(source.get(k_top_n_name));
  settings.mode = mode_from(source.get(k_mode_name));
  return settings;
}

}  // namespace lorvane::tagging
