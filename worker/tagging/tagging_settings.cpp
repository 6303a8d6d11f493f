/*
 * Reads top-N, the tags mode and the unconfirmed switch from a settings source into a
 * TaggingSettings.
 */
#include "worker/tagging/tagging_settings.hpp"

#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"

namespace lorvane::tagging {

TaggingSettings read_tagging_settings(const SettingsSource& source) {
  TaggingSettings settings;
  settings.top_n = setting_whole_number(source, setting::k_segment_top_n);
  settings.mode = to_lower(setting_text(source, setting::k_tags_mode));
  const std::string unconfirmed = setting_text(source, setting::k_tags_unconfirmed);
  // An unset or empty unconfirmed value defers to the provider kind, so by default only
  // openai_chat turns it on.
  settings.unconfirmed = unconfirmed.empty()
                             ? setting_provider_kind(source) == ProviderKind::openai_chat
                             : setting_switch(source, setting::k_tags_unconfirmed);
  return settings;
}

}  // namespace lorvane::tagging
