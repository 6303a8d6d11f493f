// Where setting values come from. The program reads the process environment
// (EnvironmentSettings); tests hand in a plain map (MapSettings). A source is
// borrowed by whoever reads settings from it and outlives them; each module
// parses the settings it needs with the parsers of common/settings, at the
// moment it needs them.
//
// Neither kind fails: an unset name is `std::nullopt`, an empty value is a
// value. EnvironmentSettings reads the environment at each call, so a
// setting read per asset sees the environment of that moment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

enum class EmptyValue { means_default, is_value };

class SettingsSource {
 public:
  virtual ~SettingsSource() = default;

  // The setting's value, or nothing when it is unset.
  [[nodiscard]] virtual std::optional<std::string> get(std::string_view name) const = 0;
  // The names of every setting the source holds, in no particular order (the
  // configuration check looks for names the worker does not read).
  [[nodiscard]] virtual std::vector<std::string> names() const = 0;

  // On-switch: unset or empty is off; on for "1", "true", "yes" in any case.
  [[nodiscard]] bool on_switch(std::string_view name) const;
  // Off-switch: unset or empty is on; off only for "0", "false", "False".
  [[nodiscard]] bool off_switch(std::string_view name) const;
  // The value, or `fallback` when unset (and when empty, if `empty` says so).
  [[nodiscard]] std::string text(std::string_view name, std::string_view fallback,
                                 EmptyValue empty) const;
};

// The process environment, read at each call.
class EnvironmentSettings final : public SettingsSource {
 public:
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override;
  [[nodiscard]] std::vector<std::string> names() const override;
};

// A fixed set of values: what tests and tools hand in.
class MapSettings final : public SettingsSource {
 public:
  MapSettings() = default;
  explicit MapSettings(std::map<std::string, std::string, std::less<>> values)
      : m_values(std::move(values)) {}

  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override;
  [[nodiscard]] std::vector<std::string> names() const override;
  void set(std::string_view name, std::string_view value) {
    m_values.insert_or_assign(std::string(name), value);
  }
  void unset(std::string_view name);

 private:
  std::map<std::string, std::string, std::less<>> m_values;
};

}  // namespace lorvane
