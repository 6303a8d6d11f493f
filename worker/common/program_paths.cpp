/*
 * Finds the repository root from the program's own path. program_path resolves argv0 the way a
 * shell would, repo_root_from_here makes the result absolute and lexically normal and climbs two
 * levels, and default_db_path appends the database's place under that root.
 */
#include "worker/common/program_paths.hpp"

#include <unistd.h>

#include <filesystem>

#include "worker/common/text.hpp"

namespace lorvane {

namespace {

namespace fs = std::filesystem;

// The executable as invoked: a path with a "/" as given, a bare name found on
// PATH, and, failing both, the kernel's record of it.
fs::path program_path(const std::string& argv0, const SettingsSource& environment) {
  if (argv0.find('/') != std::string::npos) {
    return argv0;
  }
  if (auto path = environment.get("PATH")) {
    std::size_t start = 0;
    // Using <= visits a final empty entry after a trailing colon. Empty entries stand for the
    // current directory, so "/usr/bin:" tries /usr/bin/NAME and then ./NAME.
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
  // std::filesystem::read_symlink throws filesystem_error if /proc/self/exe cannot be read.
  return fs::read_symlink("/proc/self/exe");
}

}  // namespace

std::string repo_root_from_here(const std::string& argv0, const SettingsSource& environment) {
  fs::path exe = program_path(argv0, environment);
  if (exe.is_relative()) {
    exe = fs::current_path() / exe;
  }
  exe = exe.lexically_normal();
  // The two parent_path calls go from the executable to its directory and then to that directory's
  // parent: /srv/repo/bin/worker gives /srv/repo.
  return exe.parent_path().parent_path().string();
}

std::string default_db_path(const std::string& argv0, const SettingsSource& environment) {
  std::string root = repo_root_from_here(argv0, environment);
  // For /bin/worker the root is "/", which already ends in a slash, so the result is
  // /data/lorvane.sqlite3 with no doubled slash.
  if (!ends_with(root, "/")) {
    root += "/";
  }
  return root + "data/lorvane.sqlite3";
}

}  // namespace lorvane
