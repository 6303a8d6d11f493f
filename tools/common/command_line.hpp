// The command lines of the operator tools: options, their values, the
// remaining words, and the database path.
//
// `CommandLine` takes argv without the program name and the names of the
// flag options (no value) and the value options (one value, given as the
// next argument or after "="). Anything else that begins with "-" is an
// unknown option; "--" ends the options. Parsing fails with UsageError
// naming the option. Plain data afterwards; not thread-safe.
//
// `database_path(line, argv0, settings)` chooses the database as the worker
// does: the --db value when given, else LORVANE_DB_PATH in `settings` (the
// environment, which the program's main() hands in) when set (an empty value
// is refused), else {repo root}/data/lorvane.sqlite3, the repo root being the
// parent of the directory holding the executable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

class CommandLine {
 public:
  CommandLine(const std::vector<std::string>& args, const std::set<std::string>& flags,
              const std::set<std::string>& valued);

  [[nodiscard]] bool has(const std::string& option) const;
  [[nodiscard]] std::optional<std::string> value(const std::string& option) const;
  // The value of `option` as a whole number from `min` up, else `fallback`;
  // anything else is a UsageError.
  [[nodiscard]] std::int64_t count(const std::string& option, std::int64_t fallback,
                                   std::int64_t min) const;
  [[nodiscard]] const std::vector<std::string>& words() const { return m_words; }

 private:
  std::set<std::string> m_flags_seen;
  std::map<std::string, std::string> m_values;
  std::vector<std::string> m_words;
};

[[nodiscard]] std::string database_path(const CommandLine& line, const std::string& argv0,
                                        const SettingsSource& settings);

// The assets a changing tool is asked about: the words after --id (at least
// one; without --id no word is taken) and the --project value (not empty).
// Fails with UsageError saying which is wrong.
struct AssetChoice {
  std::vector<std::string> ids;
  std::optional<std::string> project;
};
[[nodiscard]] AssetChoice asset_choice(const CommandLine& line);

// argv[1..argc) as texts.
[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);

}  // namespace lorvane::ops
