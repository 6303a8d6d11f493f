/*
 * Gathers the setting definitions into two fixed lists, one for the worker and one for the
 * console. It also offers typed readers that turn a definition and a SettingsSource into text, a
 * whole number, seconds, a switch or a provider kind. The text, number, seconds and provider
 * readers all go through setting_text, so the definition's fallback and empty-value rule apply
 * before parsing, and a parse error names the definition's variable.
 */
#include "worker/common/settings_table.hpp"

#include <array>

#include "worker/common/settings.hpp"

namespace lorvane {

namespace {

// worker_settings() returns definitions in this order, and the configuration check reports them in
// it. A definition left out of this list is invisible to find_setting and to that check.
constexpr std::array k_worker_settings = {
    &setting::k_db_path,
    &setting::k_poll_seconds,
    &setting::k_provider,
    &setting::k_endpoint,
    &setting::k_hosted_url,
    &setting::k_hosted_token,
    &setting::k_chat_url,
    &setting::k_chat_model,
    &setting::k_chat_token,
    &setting::k_chat_timeout_seconds,
    &setting::k_chat_max_tokens,
    &setting::k_caption_length,
    &setting::k_retry_backoff_seconds,
    &setting::k_retry_backoff_max_seconds,
    &setting::k_retry_failed,
    &setting::k_processing_lease_seconds,
    &setting::k_worker_name,
    &setting::k_raw_image_bytes,
    &setting::k_max_file_bytes,
    &setting::k_max_image_side,
    &setting::k_jpeg_quality,
    &setting::k_max_caption_bytes,
    &setting::k_segment_top_n,
    &setting::k_tags_mode,
    &setting::k_tags_unconfirmed,
    &setting::k_embedding_model,
    &setting::k_hf_home,
    &setting::k_hf_hub_cache,
    &setting::k_sentence_transformers_home,
    &setting::k_hf_hub_offline,
    &setting::k_hf_endpoint,
    &setting::k_generate_names,
    &setting::k_name_mode,
    &setting::k_create_named_alias,
};

constexpr std::array k_console_settings = {
    &setting::k_console_token,
    &setting::k_console_token_file,
    &setting::k_console_hosts,
};

}  // namespace

std::span<const SettingDefinition* const> worker_settings() { return k_worker_settings; }

std::span<const SettingDefinition* const> console_settings() { return k_console_settings; }

// Linear search over the worker list only, so a console setting's name such as
// LORVANE_CONSOLE_TOKEN yields nullptr.
const SettingDefinition* find_setting(std::string_view name) {
  for (const SettingDefinition* definition : k_worker_settings) {
    if (definition->name == name) {
      return definition;
    }
  }
  return nullptr;
}

std::string setting_text(const SettingsSource& settings, const SettingDefinition& definition) {
  return settings.text(definition.name, definition.fallback, definition.empty);
}

std::int64_t setting_whole_number(const SettingsSource& settings,
                                  const SettingDefinition& definition) {
  // A fallback is parsed exactly like a set value: unset LORVANE_SEGMENT_TOP_N reads "8" and gives
  // 8, while a set "8.0" throws SettingError.
  return parse_whole_number(definition.name, setting_text(settings, definition));
}

double setting_seconds(const SettingsSource& settings, const SettingDefinition& definition) {
  return parse_decimal_seconds(definition.name, setting_text(settings, definition));
}

std::optional<ProviderKind> setting_provider_kind(const SettingsSource& settings) {
  return provider_kind_named(setting_text(settings, setting::k_provider));
}

bool setting_switch(const SettingsSource& settings, const SettingDefinition& definition) {
  // Every form other than off_switch, text and numbers included, is read here as an on-switch.
  return definition.form == SettingForm::off_switch ? settings.off_switch(definition.name)
                                                    : settings.on_switch(definition.name);
}

}  // namespace lorvane
