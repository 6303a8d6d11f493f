#include "worker/main/startup.hpp"

#include <stdexcept>

#include "worker/common/program_paths.hpp"
#include "worker/common/settings.hpp"
#include "worker/main/fatal_step.hpp"
#include "worker/providers/huggingface_provider.hpp"
#include "worker/providers/local_station_provider.hpp"

namespace lorvane {

namespace {

constexpr const char* k_default_endpoint = "http://127.0.0.1:2020";

std::string required(const SettingsSource& settings, const char* name) {
  auto value = settings.get(name);
  if (!value) {
    throw std::runtime_error(std::string(name) + " is required when LORVANE_PROVIDER=huggingface");
  }
  return *value;
}

}  // namespace

namespace {

// The provider the settings choose, with the start-up lines that only the
// chosen client can give (the station client's normalised endpoint).
std::unique_ptr<LorvaneProvider> choose_provider(const SettingsSource& settings,
                                                 std::vector<std::string>& lines) {
  std::string name = settings.text("LORVANE_PROVIDER", "local_station", EmptyValue::is_value);
  if (name == "local_station") {
    auto station = std::make_unique<LocalStationProvider>(
        settings.text("LORVANE_ENDPOINT", k_default_endpoint, EmptyValue::is_value), settings);
    lines.push_back("station_endpoint=" + station->endpoint());
    return station;
  }
  if (name == "huggingface") {
    std::string url = required(settings, "HF_ENDPOINT_URL");
    std::string token = required(settings, "HF_TOKEN");
    return std::make_unique<HuggingFaceProvider>(url, token, settings);
  }
  throw std::runtime_error("Unknown LORVANE_PROVIDER=" + name);
}

}  // namespace

std::unique_ptr<LorvaneProvider> get_provider(const SettingsSource& settings) {
  std::vector<std::string> unused_lines;
  return choose_provider(settings, unused_lines);
}

Startup read_startup(const std::string& argv0, const SettingsSource& settings) {
  Startup s;
  auto db_path = settings.get("LORVANE_DB_PATH");
  s.db_path = db_path ? *db_path : default_db_path(argv0, settings);
  s.poll_seconds = at_step(setting_step("reading a setting", "LORVANE_POLL_SECONDS"), [&] {
    return parse_decimal_seconds("LORVANE_POLL_SECONDS",
                                 settings.text("LORVANE_POLL_SECONDS", "1.0", EmptyValue::is_value));
  });
  const std::string provider_setting =
      "LORVANE_PROVIDER=" + settings.text("LORVANE_PROVIDER", "local_station", EmptyValue::is_value);
  s.provider = at_step(setting_step("choosing the provider", provider_setting),
                       [&] { return choose_provider(settings, s.log_lines); });
  s.log_lines.push_back("db=" + s.db_path);
  s.log_lines.push_back("provider=" + s.provider->class_name() + " model=" + s.provider->model_version());
  return s;
}

}  // namespace lorvane
