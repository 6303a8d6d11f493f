/*
 * Reads the start-up settings and builds the provider client that the worker talks to.
 * `read_startup` takes the database path, the poll interval and then the provider, wrapping each
 * step that can fail in `at_step` with a label that names the setting. It gathers the start-up
 * lines in `Startup::log_lines`. `choose_provider` maps the provider setting to one client, and
 * for the station or chat client it first appends that client's own line. `get_provider` makes the
 * same choice and drops those lines.
 */
#include "worker/main/startup.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "worker/common/program_paths.hpp"
#include "worker/common/provider_kind.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"
#include "worker/main/fatal_step.hpp"
#include "worker/providers/huggingface_provider.hpp"
#include "worker/providers/local_station_provider.hpp"
#include "worker/providers/openai_chat_provider.hpp"

namespace lorvane {

namespace {

// Only an unset setting throws, naming the setting and the provider kind that needs it; a setting
// that is present but empty is returned as it is.
std::string required(const SettingsSource& settings, const SettingDefinition& definition,
                     ProviderKind kind) {
  auto value = settings.get(definition.name);
  if (!value) {
    throw std::runtime_error(std::string(definition.name) + " is required when " +
                             std::string(setting::k_provider.name) + "=" +
                             std::string(provider_kind_name(kind)));
  }
  return *value;
}

// The chat server's client: its model is required and may not be empty
// (the server would refuse every request).
std::unique_ptr<OpenAiChatProvider> chat_provider(const SettingsSource& settings) {
  OpenAiChatConfig config;
  config.base_url = setting_text(settings, setting::k_chat_url);
  config.model = required(settings, setting::k_chat_model, ProviderKind::openai_chat);
  // Because the model is trimmed, a model of only spaces is refused just like an empty one.
  if (trim(config.model).empty()) {
    throw std::runtime_error(std::string(setting::k_chat_model.name) +
                             " is empty; it must name the model when " +
                             std::string(setting::k_provider.name) + "=" +
                             std::string(provider_kind_name(ProviderKind::openai_chat)));
  }
  config.token = setting_text(settings, setting::k_chat_token);
  config.max_tokens = setting_whole_number(settings, setting::k_chat_max_tokens);
  const double timeout = setting_seconds(settings, setting::k_chat_timeout_seconds);
  // The negated comparison makes NaN fail as well, so only values in (0, 86400] seconds pass.
  if (!(timeout > 0) || !std::isfinite(timeout) || timeout > 86400) {
    throw SettingError(std::string(setting::k_chat_timeout_seconds.name) + "=" +
                       setting_text(settings, setting::k_chat_timeout_seconds) +
                       " is not a time-out: it must be above 0 and at most 86400 seconds");
  }
  net::HttpOptions http;
  // The value is rounded up to whole milliseconds, so 0.0004 s becomes 1 ms and not a zero
  // time-out; the same value is used for connecting and for reading.
  http.connect_timeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(timeout * 1000)));
  http.read_timeout = http.connect_timeout;
  return std::make_unique<OpenAiChatProvider>(std::move(config), settings, http);
}

}  // namespace

namespace {

// The provider the settings choose, with the start-up lines that only the
// chosen client can give (the station client's normalised endpoint).
std::unique_ptr<LorvaneProvider> choose_provider(const SettingsSource& settings,
                                                 std::vector<std::string>& lines) {
  // No kind means the setting names none of the known providers, and the message quotes its raw
  // value.
  const std::optional<ProviderKind> kind = setting_provider_kind(settings);
  if (!kind) {
    throw std::runtime_error("Unknown " + std::string(setting::k_provider.name) + "=" +
                             setting_text(settings, setting::k_provider));
  }
  switch (*kind) {
    case ProviderKind::local_station: {
      auto station = std::make_unique<LocalStationProvider>(
          setting_text(settings, setting::k_endpoint), settings);
      // The endpoint is read back from the client, so the line shows it as the client normalised
      // it.
      lines.push_back("station_endpoint=" + station->endpoint());
      return station;
    }
    case ProviderKind::huggingface: {
      std::string url = required(settings, setting::k_hosted_url, ProviderKind::huggingface);
      std::string token = required(settings, setting::k_hosted_token, ProviderKind::huggingface);
      return std::make_unique<HuggingFaceProvider>(url, token, settings);
    }
    case ProviderKind::openai_chat: {
      auto chat = chat_provider(settings);
      // The client's mask is applied to the address before it goes into the line.
      lines.push_back("chat_url=" + chat->mask().apply(chat->base_url()));
      return chat;
    }
  }
  throw std::logic_error("a provider kind without a client");
}

}  // namespace

std::unique_ptr<LorvaneProvider> get_provider(const SettingsSource& settings) {
  std::vector<std::string> unused_lines;
  return choose_provider(settings, unused_lines);
}

Startup read_startup(const std::string& argv0, const SettingsSource& settings) {
  Startup s;
  auto db_path = settings.get(setting::k_db_path.name);
  // An unset path falls back to the default derived from argv0, while a path that is set, even to
  // an empty value, is kept as given.
  s.db_path = db_path ? *db_path : default_db_path(argv0, settings);
  s.poll_seconds =
      at_step(setting_step("reading a setting", std::string(setting::k_poll_seconds.name)),
              [&] { return setting_seconds(settings, setting::k_poll_seconds); });
  const std::string provider_setting =
      std::string(setting::k_provider.name) + "=" + setting_text(settings, setting::k_provider);
  s.provider = at_step(setting_step("choosing the provider", provider_setting),
                       [&] { return choose_provider(settings, s.log_lines); });
  // These lines come after any line the chosen client added; "provider=" gives the client's class
  // name and model version.
  s.log_lines.push_back("db=" + s.db_path);
  s.log_lines.push_back("provider=" + s.provider->class_name() +
                        " model=" + s.provider->model_version());
  return s;
}

}  // namespace lorvane
