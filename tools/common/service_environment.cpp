/*
 * Parses systemd-style environment files into assignments in file order plus the lines it skipped,
 * and applies them to this process before a tool reads its own options. apply_service_environment
 * strips the --env-file options from the arguments, reads every named file before setting
 * anything, then sets their values over the caller's; with no such option it may fall back to the
 * installed file and fill only unset names. Its result is copied into a function-local static that
 * service_environment() returns.
 */
#include "tools/common/service_environment.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/ops_error.hpp"
#include "tools/common/small_file.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane::ops {

namespace {

// Newline is not white space here: text is split into lines on it before any trimming.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Names follow shell identifier rules: "_X1" passes, while "1X" and "MY-VAR" fail, sending the
// line to the ignored list.
bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
    return false;
  }
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The value after "=": quoted or bare. Nothing when a quote is left open.
std::optional<std::string> value_of(std::string_view raw) {
  raw = trimmed(raw);
  // An unquoted value is kept verbatim after trimming, inner quotes and backslashes included:
  // A=b"c sets b"c.
  if (raw.empty() || (raw.front() != '"' && raw.front() != '\'')) {
    return std::string(raw);
  }
  const char quote = raw.front();
  std::string out;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == quote) {
      // Anything but white space after the closing quote rejects the whole line: "a"b is ignored
      // rather than read as a.
      return trimmed(raw.substr(i + 1)).empty() ? std::optional<std::string>(out) : std::nullopt;
    }
    // Inside double quotes a backslash is dropped only before a double quote, a backslash, $ or a
    // backquote: "\$x" gives $x, while "\t" keeps both characters.
    if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      if (next != '"' && next != '\\' && next != '$' && next != '`' && next != '\n') {
        out += '\\';
      }
      if (next != '\n') {
        out += next;
      }
      continue;
    }
    out += c;
  }
  // Reached only when the closing quote never comes, so "abc makes the line ignored.
  return std::nullopt;
}

void set_env(const std::string& name, const std::string& value, bool overwrite) {
  ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0);
}

// Built on first call, so service_environment() before apply_service_environment returns an empty
// ServiceEnvironment.
ServiceEnvironment& recorded() {
  static ServiceEnvironment k_recorded;
  return k_recorded;
}

}  // namespace

EnvFile parse_env_file(std::string_view text) {
  std::vector<std::string> lines;
  // Looping while at <= size gives text ending in a newline one final empty line, and empty text
  // one empty line; both are skipped as blank, and line numbers stay matched to the file.
  for (std::size_t at = 0; at <= text.size();) {
    // A missing newline clamps to the end of text; at then becomes size + 1 and the loop stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    at = end + 1;
  }
  EnvFile out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A continued line is reported under the number of its first physical line.
    const std::size_t number = i + 1;
    std::string joined = lines[i];
    // Continuation is tested before trimming, so a backslash followed by a space does not join;
    // joined lines meet with nothing between them: "A=a\" then "b" give A=ab.
    while (!joined.empty() && joined.back() == '\\' && i + 1 < lines.size()) {
      joined.pop_back();
      joined += lines[++i];
    }
    const std::string_view content = trimmed(joined);
    // Comments are recognised after joining, so a comment line ending in a backslash also swallows
    // the next line.
    if (content.empty() || content.front() == '#' || content.front() == ';') {
      continue;
    }
    // The first "=" splits the line: "A=b=c" sets A to "b=c".
    const std::size_t equals = content.find('=');
    std::optional<std::string> value;
    std::string_view name;
    if (equals != std::string_view::npos) {
      name = trimmed(content.substr(0, equals));
      if (valid_name(name)) {
        value = value_of(content.substr(equals + 1));
      }
    }
    // A line without "=", with a bad name or with an open quote is listed as its trimmed, joined
    // text.
    if (value) {
      out.values.emplace_back(std::string(name), *value);
    } else {
      out.ignored.push_back(std::to_string(number) + ": " + std::string(content));
    }
  }
  return out;
}

ServiceEnvironment apply_service_environment(std::vector<std::string>& args,
                                             const std::string& installed) {
  ServiceEnvironment result;
  // Every --env-file in order: the units read theirs so (worker.env, then an
  // instance's own), later values winning.
  std::vector<std::string> named;
  bool db_option = false;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--" and everything after it stay untouched, so an --env-file after it reaches the tool as a
    // plain argument.
    if (arg == "--") {
      kept.insert(kept.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (arg == "--env-file") {
      // A missing or empty path leaves the option in place for the tool's own parser to reject.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        kept.push_back(arg);  // the tool's own command line says what is wrong
        continue;
      }
      named.push_back(args[++i]);
      continue;
    }
    if (arg.rfind("--env-file=", 0) == 0) {
      // 11 is the length of "--env-file="; an empty path after it is left for the tool's parser in
      // the same way.
      if (arg.size() == 11) {
        kept.push_back(arg);
        continue;
      }
      named.push_back(arg.substr(11));
      continue;
    }
    // --db is only noted, never removed, and only before "--".
    db_option = db_option || arg == "--db" || arg.rfind("--db=", 0) == 0;
    kept.push_back(arg);
  }
  args = std::move(kept);

  std::string why;
  if (!named.empty()) {
    // Every file is read before any value is set, so that an unreadable one
    // changes nothing.
    std::vector<EnvFile> files;
    for (const std::string& path : named) {
      const std::optional<std::string> text = read_small_file(path, why);
      if (!text) {
        throw OpsError("cannot read environment file " + path + ": " + why);
      }
      files.push_back(parse_env_file(*text));
    }
    bool sets_hf_home = false;
    // Values are set with overwrite in the order the files were named and, within each file, in
    // line order, so the last assignment of a name wins.
    for (std::size_t f = 0; f < files.size(); ++f) {
      for (const auto& [name, value] : files[f].values) {
        set_env(name, value, true);
        sets_hf_home = sets_hf_home || name == "HF_HOME";
      }
      for (const std::string& line : files[f].ignored) {
        result.ignored.push_back(named[f] + ":" + line);
      }
    }
    // The service's HF_HOME replaces even the caller's own unless some named file sets it.
    if (!sets_hf_home) {
      set_env("HF_HOME", k_service_hf_home, true);
    }
    result.path = named.back();
    result.paths = named;
    result.explicit_file = true;
  } else if (!db_option && !env_get(std::string(setting::k_db_path.name).c_str()) &&
             !installed.empty()) {
    bool missing = false;
    if (const std::optional<std::string> text = read_small_file(installed, why, &missing)) {
      const EnvFile file = parse_env_file(*text);
      for (const auto& [name, value] : file.values) {
        // Overwrite is off here, so the caller's environment wins over the installed file, and
        // HF_HOME is filled only when unset.
        set_env(name, value, false);
      }
      set_env("HF_HOME", k_service_hf_home, false);
      result.path = installed;
      result.paths = {installed};
      for (const std::string& line : file.ignored) {
        result.ignored.push_back(installed + ":" + line);
      }
    } else if (!missing) {
      result.unreadable = installed + ": " + why;
    }
  }
  recorded() = result;
  return result;
}

const ServiceEnvironment& service_environment() { return recorded(); }

}  // namespace lorvane::ops
