#include "worker/main/startup.hpp"

#include <stdexcept>

#include "worker/common/program_paths.hpp"
#include "worker/common/settings.hpp"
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

std::unique_ptr<LorvaneProvider> get_provider(const SettingsSource& settings) {
  std::string name = settings.text("LORVANE_PROVIDER", "local_station", EmptyValue::is_value);
  if (name == "local_station") {
    return std::make_unique<LocalStationProvider>(
        settings.text("LORVANE_ENDPOINT", k_default_endpoint, EmptyValue::is_value), settings);
  }
  if (name == "huggingface") {
    std::string url = required(settings, "HF_ENDPOINT_URL");
    std::string token = required(settings, "HF_TOKEN");
    return std::make_unique<HuggingFaceProvider>(url, token, settings);
  }
  throw std::runtime_error("Unknown LORVANE_PROVIDER=" + name);
}

Startup read_startup(const std::string& argv0, const SettingsSource& settings) {
  Startup s;
  auto db_path = settings.get("LORVANE_DB_PATH");
  s.db_path = db_path ? *db_path : default_db_path(argv0, settings);
  s.poll_seconds = parse_decimal_seconds("LORVANE_POLL_SECONDS",
                                         settings.text("LORVANE_POLL_SECONDS", "1.0", EmptyValue::is_value));
  s.provider = get_provider(settings);
  std::string provider_class = "LorvaneProvider";
  if (auto* station = dynamic_cast<LocalStationProvider*>(s.provider.get())) {
    s.log_lines.push_back("station_endpoint=" + station->endpoint());
    provider_class = "LocalStationProvider";
  } else if (dynamic_cast<HuggingFaceProvider*>(s.provider.get()) != nullptr) {
    provider_class = "HuggingFaceProvider";
  }
  s.log_lines.push_back("db=" + s.db_path);
  s.log_lines.push_back("provider=" + provider_class + " model=" + s.provider->model_version());
  return s;
}

}  // namespace lorvane
