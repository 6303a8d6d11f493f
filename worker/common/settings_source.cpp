/*
 * Implements the shared readers of SettingsSource on top of the virtual get, along with two
 * sources: one reads the process environment at each call, the other holds a sorted map. Each
 * reader fetches the raw value once and passes it to a parser from settings.hpp, so an unset name
 * is told apart from an empty value before any parsing happens.
 */
#include "worker/common/settings_source.hpp"

#include <cstdlib>
#include <cstring>

#include "worker/common/settings.hpp"

// The POSIX process environment array; names() walks it because getenv can only look up a name
// already known.
extern char** environ;

namespace lorvane {

bool SettingsSource::on_switch(std::string_view name) const {
  auto value = get(name);
  return value && parse_on_switch(*value);
}

bool SettingsSource::off_switch(std::string_view name) const {
  auto value = get(name);
  // Unset short-circuits to on, so parse_off_switch only ever sees a present value.
  return !value || parse_off_switch(*value);
}

std::string SettingsSource::text(std::string_view name, std::string_view fallback,
                                 EmptyValue empty) const {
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

std::vector<std::string> EnvironmentSettings::names() const {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // An entry without '=' is taken whole as a name.
    out.emplace_back(*entry, equals != nullptr ? static_cast<std::size_t>(equals - *entry)
                                               : std::strlen(*entry));
  }
  return out;
}

std::vector<std::string> MapSettings::names() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : m_values) {
    out.push_back(name);
  }
  return out;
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
