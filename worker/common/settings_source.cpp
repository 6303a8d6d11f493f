#include "worker/common/settings_source.hpp"

#include <cstdlib>

#include "worker/common/settings.hpp"

namespace lorvane {

bool SettingsSource::on_switch(std::string_view name) const {
  auto value = get(name);
  return value && parse_on_switch(*value);
}

bool SettingsSource::off_switch(std::string_view name) const {
  auto value = get(name);
  return !value || parse_off_switch(*value);
}

std::string SettingsSource::text(std::string_view name, std::string_view fallback, EmptyValue empty) const {
  auto value = get(name);
  if (!value || (value->empty() && empty == EmptyValue::means_default)) {
    return std::string(fallback);
  }
  return *value;
}

std::optional<std::string> EnvironmentSettings::get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> MapSettings::get(std::string_view name) const {
  auto it = m_values.find(name);
  if (it == m_values.end()) {
    return std::nullopt;
  }
  return it->second;
}

void MapSettings::unset(std::string_view name) {
  auto it = m_values.find(name);
  if (it != m_values.end()) {
    m_values.erase(it);
  }
}

}  // namespace lorvane
