#include "worker/main/startup.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "worker/common/settings.hpp"
#include "worker/common/text.hpp"
#include "worker/providers/huggingface_provider.hpp"
#include "worker/providers/local_station_provider.hpp"

namespace lorvane {

namespace {

namespace fs = std::filesystem;

constexpr const char* k_default_endpoint = "http://127.0.0.1:2020";

std::string required(const SettingsSource& settings, const char* name) {
  auto value = settings.get(name);
  if (!value) {
    throw std::runtime_error(std::string(name) + " is required when LORVANE_PROVIDER=huggingface");
  }
  return *value;
}

// The executable as invoked: a path with a "/" as given, a bare name found on
// PATH, and, failing both, the kernel's record of it.
fs::path program_path(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) {
    return argv0;
  }
  if (auto path = EnvironmentSettings().get("PATH")) {
    std::size_t start = 0;
    while (start <= path->size()) {
      std::size_t end = path->find(':', start);
      if (end == std::string::npos) {
        end = path->size();
      }
      fs::path dir = path->substr(start, end - start);
      fs::path candidate = (dir.empty() ? fs::path(".") : dir) / argv0;
      if (!argv0.empty() && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
      start = end + 1;
    }
  }
  return fs::read_symlink("/proc/self/exe");
}

}  // namespace

std::string repo_root_from_here(const std::string& argv0) {
  fs::path exe = program_path(argv0);
  if (exe.is_relative()) {
    exe = fs::current_path() / exe;
  }
  exe = exe.lexically_normal();
  return exe.parent_path().parent_path().string();
}

std::string default_db_path(const std::string& argv0) {
  std::string root = repo_root_from_here(argv0);
  if (!ends_with(root, "/")) {
    root += "/";
  }
  return root + "data/lorvane.sqlite3";
}

std::unique_ptr<LorvaneProvider> get_provider(const SettingsSource& settings) {
  std::string name = settings.text("LORVANE_PROVIDER", "local_station", EmptyValue::is_value);
  if (name == "local_station") {
    return std::make_unique<LocalStationProvider>(
        settings.text("LORVANE_ENDPOINT", k_default_endpoint, EmptyValue::is_value), settings);
  }
  if (name == "huggingface") {
    std::string url = required(settings, "HF_ENDPOINT_URL");
    std::string token = required(settings, "HF_TOKEN");
    return std::make_unique<HuggingFaceProvider>(url, token);
  }
  throw std::runtime_error("Unknown LORVANE_PROVIDER=" + name);
}

Startup read_startup(const std::string& argv0, const SettingsSource& settings) {
  Startup s;
  auto db_path = settings.get("LORVANE_DB_PATH");
  s.db_path = db_path ? *db_path : default_db_path(argv0);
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
