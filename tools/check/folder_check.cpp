/*
 * Samples asset paths from the read-only database and reports, in the area "folders", whether the
 * files behind them can be opened and whether the named/ folder of each project could take alias
 * links. check_folders reads up to 200 paths with the waiting assets first, keeps one stored file
 * for each of up to 10 project folders, and checks that file and, when both name switches are on,
 * the project's named/ folder. check_waiting_files samples up to 20 waiting assets and sums up how
 * many of their files open as one ok, note or problem. A failing query becomes a single problem
 * naming the database path, and that check ends there.
 */
#include "tools/check/folder_check.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "tools/check/service_user.hpp"
#include "worker/common/file_access.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane::ops {

namespace {

namespace fs = std::filesystem;

constexpr const char* k_area = "folders";
// Bound to the LIMIT of stored_paths; it caps how many rows are read, not how many are checked.
constexpr int k_paths_read = 200;
// Once this many distinct project folders are kept, check_folders stops taking paths.
constexpr std::size_t k_projects_checked = 10;
constexpr int k_waiting_sampled = 20;

// The stored paths, the assets still waiting for the worker first.
std::vector<std::string> stored_paths(ReadOnlyDatabase& db) {
  // The ORDER BY term is 1 for pending or processing, 0 for any other status and NULL for an asset
  // with no asset_ai row; SQLite sorts NULL lowest, so DESC puts the waiting rows first, then the
  // other statuses, and assets without an analysis row last.
  SQLite::Statement query(
      db.db(),
      "SELECT a.storage_path FROM assets AS a LEFT JOIN asset_ai AS ai ON ai.asset_id = a.id"
      " WHERE a.storage_path IS NOT NULL AND a.storage_path != ''"
      " ORDER BY ai.status IN ('pending', 'processing') DESC LIMIT ?");
  query.bind(1, k_paths_read);
  std::vector<std::string> out;
  while (query.executeStep()) {
    out.push_back(query.getColumn(0).getString());
  }
  return out;
}

// The project folder as the worker takes it: the stored file's folder's
// folder ("" for a path with fewer parts: the working directory).
std::string project_of(const std::string& stored) {
  // For example, "uploads/p1/files/a.jpg" gives "uploads/p1", "p/a.jpg" gives "" and "a.jpg" gives
  // "".
  return fs::path(stored).parent_path().parent_path().string();
}

void check_named(const std::string& project, CheckReport& report) {
  // An empty project means the working directory, so the folder checked is "./named".
  const fs::path named = fs::path(project.empty() ? "." : project) / "named";
  std::error_code ec;
  // An error while asking counts as no directory and falls through to the check on the nearest
  // existing parent.
  if (fs::is_directory(named, ec)) {
    if (may_create_in(named)) {
      report.add(k_area, "named/", named.string(), Verdict::ok, "writable");
    } else {
      report.add(k_area, "named/", named.string(), Verdict::problem,
                 "not writable: the display names are written, but no alias link is made");
    }
    return;
  }
  // named/ is missing, so what matters is whether entries can be made in the closest folder above
  // it that exists.
  const fs::path parent = nearest_existing(named);
  if (!may_create_in(parent)) {
    report.add(k_area, "named/", named.string(), Verdict::problem,
               "missing, and " + parent.string() + " is not writable: no alias link can be made");
  } else {
    report.add(k_area, "named/", named.string(), Verdict::ok,
               "missing; the worker creates it in " + parent.string());
  }
}

void check_stored_file(const std::string& stored, CheckReport& report) {
  std::error_code ec;
  // An error from exists counts as no such file.
  if (!fs::exists(stored, ec)) {
    report.add(k_area, "stored file", stored, Verdict::problem,
               "no such file: that asset would fail");
  } else if (::access(stored.c_str(), R_OK) != 0) {
    report.add(k_area, "stored file", stored, Verdict::problem,
               "not readable: that asset would fail");
  } else {
    report.add(k_area, "stored file", stored, Verdict::ok, "readable");
  }
}

// The stored paths of up to `limit` waiting assets: no analysis row yet, or
// one pending or processing.
std::vector<std::string> waiting_paths(ReadOnlyDatabase& db, int limit) {
  // The LEFT JOIN leaves ai.asset_id NULL for an asset with no analysis row, which is how "no row
  // yet" is matched; with no ORDER BY, which rows fill the limit is up to SQLite.
  SQLite::Statement query(
      db.db(),
      "SELECT a.storage_path FROM assets AS a LEFT JOIN asset_ai AS ai ON ai.asset_id = a.id"
      " WHERE a.storage_path IS NOT NULL AND a.storage_path != ''"
      " AND (ai.asset_id IS NULL OR ai.status IN ('pending', 'processing')) LIMIT ?");
  query.bind(1, limit);
  std::vector<std::string> out;
  while (query.executeStep()) {
    out.push_back(query.getColumn(0).getString());
  }
  return out;
}

// Why `path` cannot be read as the worker reads it; nothing when it can. A
// path that is no regular file is never opened (a named pipe would block).
std::optional<std::string> unreadable(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file passes as that file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::string(std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::string("not a regular file");
  }
  // O_NONBLOCK keeps open from waiting, and the descriptor is closed at once without reading
  // anything.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return std::string(std::strerror(errno));
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

void check_waiting_files(ReadOnlyDatabase& db, CheckReport& report) {
  std::vector<std::string> paths;
  // A failing query (for example a missing table) gives one problem and no per-file findings.
  try {
    paths = waiting_paths(db, k_waiting_sampled);
  } catch (const std::exception& e) {
    report.add(k_area, "stored files", db.path(), Verdict::problem, e.what());
    return;
  }
  // No waiting asset with a stored path adds no finding at all.
  if (paths.empty()) {
    return;
  }
  std::size_t failed = 0;
  std::string first;
  bool relative = false;
  for (const std::string& path : paths) {
    if (auto why = unreadable(path)) {
      // Only the first failing path is named in the message, together with its reason, such as
      // "not a regular file".
      if (failed++ == 0) {
        first = path + " (" + *why + ")";
      }
      // Only failing paths decide whether the working-directory hint is added.
      relative = relative || !fs::path(path).is_absolute();
    }
  }
  const std::string sampled = std::to_string(paths.size()) + " waiting assets";
  std::error_code ec;
  // If the working directory cannot be read, current_path returns an empty path and the hint names
  // no folder.
  const std::string where =
      relative ? "; relative paths were read from " + fs::current_path(ec).string() +
                     ", the worker's folder (WorkingDirectory=, or --work-dir)"
               : "";
  const std::string user = current_user();
  // For example, with 20 paths sampled, 0 failures gives ok, 3 gives the note "3 of 20", and 20
  // gives a problem.
  if (failed == 0) {
    report.add(k_area, "stored files", sampled, Verdict::ok,
               "every stored file sampled is readable by " + user);
  } else if (failed < paths.size()) {
    report.add(k_area, "stored files", sampled, Verdict::note,
               std::to_string(failed) + " of " + std::to_string(paths.size()) +
                   " stored files cannot be read by " + user + ", first " + first + where +
                   ": those assets would fail");
  } else {
    report.add(k_area, "stored files", sampled, Verdict::problem,
               "none of the " + std::to_string(paths.size()) +
                   " stored files sampled can be read by " + user + ", first " + first + where +
                   ": every asset would fail");
  }
}

void check_folders(ReadOnlyDatabase& db, const SettingsSource& settings, CheckReport& report) {
  std::vector<std::string> paths;
  try {
    paths = stored_paths(db);
  } catch (const std::exception& e) {
    report.add(k_area, "stored paths", db.path(), Verdict::problem, e.what());
    return;
  }
  // An empty library is a note, not a problem, and nothing else is checked.
  if (paths.empty()) {
    report.add(k_area, "stored paths", "", Verdict::note,
               "no asset with a stored file yet: nothing to sample");
    return;
  }
  // named/ is checked only when both switches are on.
  const bool aliases = setting_switch(settings, setting::k_generate_names) &&
                       setting_switch(settings, setting::k_create_named_alias);
  // Keyed by project, emplace keeps the first path seen for each project, which is a waiting
  // asset's file whenever the project has one; the map then visits projects in name order, not in
  // sample order.
  std::map<std::string, std::string> first_file_of_project;
  for (const std::string& stored : paths) {
    // The size is tested before adding, so at most 10 projects are kept and later paths are
    // skipped even when they belong to a project already kept.
    if (first_file_of_project.size() >= k_projects_checked) {
      break;
    }
    first_file_of_project.emplace(project_of(stored), stored);
  }
  for (const auto& [project, stored] : first_file_of_project) {
    check_stored_file(stored, report);
    if (aliases) {
      check_named(project, report);
    }
  }
  // With aliases off, one ok finding stands for all projects instead of a named/ finding for each.
  if (!aliases) {
    report.add(k_area, "named/", "", Verdict::ok,
               "alias links are off: the worker writes no named/ folder");
  }
}

}  // namespace lorvane::ops
