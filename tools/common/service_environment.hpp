// The service's configuration for the operator tools: the environment file
// that the units read (EnvironmentFile=), so that a tool run by hand sees the
// settings the worker runs with.
//
// `parse_env_file(text)` reads the file as systemd does: one VAR=value a
// line; blank lines and lines beginning "#" or ";" skipped; white space
// around the name and an unquoted value trimmed; a value in double quotes
// (with backslash escapes) or single quotes taken as quoted; a line ending in
// a backslash continued on the next. A line that is no assignment is listed
// in `ignored` ("{line number}: {text}") and otherwise skipped, as systemd
// skips it.
//
// `apply_service_environment(args, installed)` runs before every tool's own
// command line: it takes every "--env-file PATH" (or "--env-file=PATH") out
// of `args` and sets the files' values in this process's environment over
// the caller's, the files read in the order given and a later file's value
// winning, as systemd reads a unit's EnvironmentFile= lines; with the
// service's own default HF_HOME (k_service_hf_home) when no file sets one,
// as the unit does. Every named file is read before any value is set. Without that option, and with
// neither "--db" in `args` nor LORVANE_DB_PATH set, it reads `installed`
// (the installed environment file) when it exists, filling only what the
// caller's environment leaves unset. What it read is returned (and kept for
// `service_environment()`). Either file is read as small_file.hpp reads:
// without blocking, a regular file of at most 1 MiB. A named file that cannot
// be read fails with OpsError "cannot read environment file {path}: {why}"
// ("...: it is a named pipe, not a regular file", "...: it is larger than
// 1 MiB"); an installed file that cannot be read is noted in `unreadable`
// and skipped.
//
// Precedence, highest first: the tool's options (--db); --env-file; the
// caller's environment; the installed file; the built-in defaults.
//
// Called once at start-up, before any thread; not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane::ops {

inline constexpr const char* k_installed_env_file = "/etc/lorvane/worker.env";
// The units' WorkingDirectory= and their Environment=HF_HOME=.
inline constexpr const char* k_service_work_dir = "/var/lib/lorvane";
inline constexpr const char* k_service_hf_home = "/var/lib/lorvane/huggingface";

struct EnvFile {
  std::vector<std::pair<std::string, std::string>> values;  // in the file's order
  std::vector<std::string> ignored;
};

[[nodiscard]] EnvFile parse_env_file(std::string_view text);

struct ServiceEnvironment {
  // The files whose values were applied, in order (`path`: the last), and
  // how.
  std::optional<std::string> path;
  std::vector<std::string> paths;
  bool explicit_file = false;  // --env-file: its values won over the caller's
  // "{file}:{line number}: {text}" of each line that is no assignment.
  std::vector<std::string> ignored;
  std::optional<std::string> unreadable;  // the installed file, and why not
};

ServiceEnvironment apply_service_environment(std::vector<std::string>& args,
                                             const std::string& installed = k_installed_env_file);

// What apply_service_environment did in this process (nothing before it ran).
[[nodiscard]] const ServiceEnvironment& service_environment();

}  // namespace lorvane::ops
