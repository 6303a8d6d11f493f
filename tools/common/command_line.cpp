/*
 * Parses the operator tools' argument lists and turns them into the values the tools need. The
 * constructor sorts each argument into a seen flag, a named value or a plain word. `count` parses
 * a value further into a bounded integer. `database_path` and `asset_choice` apply the tools'
 * shared rules on top of a parsed `CommandLine`.
 */
#include "tools/common/command_line.hpp"

#include <charconv>
#include <utility>

#include "tools/common/ops_error.hpp"
#include "worker/common/program_paths.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane::ops {

CommandLine::CommandLine(const std::vector<std::string>& args, const std::set<std::string>& flags,
                         const std::set<std::string>& valued) {
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and anything after "--" are words, so "-" can stand for a file argument.
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      m_words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    // A flag written with "=" (for example "--dry-run=1") is not a flag. It falls through and is
    // an unknown option unless the name is also a value option.
    if (flags.count(name) != 0 && eq == std::string::npos) {
      m_flags_seen.insert(name);
      continue;
    }
    if (valued.count(name) == 0) {
      throw UsageError("unknown option: " + arg);
    }
    if (eq != std::string::npos) {
      // A repeated value option keeps its last value.
      m_values[name] = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even when it starts with "-", so "--db -x" sets
      // the database to "-x".
      m_values[name] = args[++i];
    } else {
      throw UsageError("option " + name + " needs a value");
    }
  }
}

bool CommandLine::has(const std::string& option) const { return m_flags_seen.count(option) != 0; }

std::optional<std::string> CommandLine::value(const std::string& option) const {
  auto it = m_values.find(option);
  if (it == m_values.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::int64_t CommandLine::count(const std::string& option, std::int64_t fallback,
                                std::int64_t min) const {
  const std::optional<std::string> text = value(option);
  if (!text) {
    return fallback;
  }
  std::int64_t n = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, n);
  // from_chars takes no leading "+" or blanks, and `ptr != end` refuses trailing text. So "12x", "
  // 5" and "" all fail, and with min 1 a value of "0" fails too.
  if (text->empty() || ec != std::errc() || ptr != end || n < min) {
    throw UsageError(option + " takes a whole number from " + std::to_string(min) + " up, not '" +
                     *text + "'");
  }
  return n;
}

std::string database_path(const CommandLine& line, const std::string& argv0,
                          const SettingsSource& settings) {
  if (auto given = line.value("--db")) {
    // "--db=" gives an empty value here, and that is a usage error rather than a fallback to the
    // environment.
    if (given->empty()) {
      throw UsageError("--db needs a path");
    }
    return *given;
  }
  if (auto from_env = settings.get(setting::k_db_path.name)) {
    if (from_env->empty()) {
      // An empty environment value is an OpsError, not a usage error, because the command line
      // itself was fine.
      throw OpsError("database not found: LORVANE_DB_PATH is set but empty");
    }
    return *from_env;
  }
  return default_db_path(argv0, settings);
}

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    out.emplace_back(argv[i]);
  }
  return out;
}

AssetChoice asset_choice(const CommandLine& line) {
  AssetChoice choice;
  if (line.has("--id")) {
    // With --id every plain word is an asset id; the constructor already kept option values out of
    // `words()`.
    choice.ids = line.words();
    if (choice.ids.empty()) {
      throw UsageError("--id needs at least one asset id");
    }
  } else if (!line.words().empty()) {
    throw UsageError("unexpected argument: " + line.words().front() + " (asset ids follow --id)");
  }
  if (auto project = line.value("--project")) {
    if (project->empty()) {
      throw UsageError("--project needs a project id");
    }
    choice.project = std::move(*project);
  }
  return choice;
}

}  // namespace lorvane::ops
