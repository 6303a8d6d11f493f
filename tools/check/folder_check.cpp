#include "tools/check/folder_check.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "worker/common/file_access.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane::ops {

namespace {

namespace fs = std::filesystem;

constexpr const char* k_area = "folders";
constexpr int k_paths_read = 200;
constexpr std::size_t k_projects_checked = 10;

// The stored paths, the assets still waiting for the worker first.
std::vector<std::string> stored_paths(ReadOnlyDatabase& db) {
  SQLite::Statement query(db.db(),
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
  return fs::path(stored).parent_path().parent_path().string();
}

void check_named(const std::string& project, CheckReport& report) {
  const fs::path named = fs::path(project.empty() ? "." : project) / "named";
  std::error_code ec;
  if (fs::is_directory(named, ec)) {
    if (may_create_in(named)) {
      report.add(k_area, "named/", named.string(), Verdict::ok, "writable");
    } else {
      report.add(k_area, "named/", named.string(), Verdict::problem,
                 "not writable: the display names are written, but no alias link is made");
    }
    return;
  }
  const fs::path parent = nearest_existing(named);
  if (!may_create_in(parent)) {
    report.add(k_area, "named/", named.string(), Verdict::problem,
               "missing, and " + parent.string() + " is not writable: no alias link can be made");
  } else {
    report.add(k_area, "named/", named.string(), Verdict::ok, "missing; the worker creates it in " + parent.string());
  }
}

void check_stored_file(const std::string& stored, CheckReport& report) {
  std::error_code ec;
  if (!fs::exists(stored, ec)) {
    report.add(k_area, "stored file", stored, Verdict::problem, "no such file: that asset would fail");
  } else if (::access(stored.c_str(), R_OK) != 0) {
    report.add(k_area, "stored file", stored, Verdict::problem, "not readable: that asset would fail");
  } else {
    report.add(k_area, "stored file", stored, Verdict::ok, "readable");
  }
}

}  // namespace

void check_folders(ReadOnlyDatabase& db, const SettingsSource& settings, CheckReport& report) {
  std::vector<std::string> paths;
  try {
    paths = stored_paths(db);
  } catch (const std::exception& e) {
    report.add(k_area, "stored paths", db.path(), Verdict::problem, e.what());
    return;
  }
  if (paths.empty()) {
    report.add(k_area, "stored paths", "", Verdict::note, "no asset with a stored file yet: nothing to sample");
    return;
  }
  const bool aliases = setting_switch(settings, setting::k_generate_names) &&
                       setting_switch(settings, setting::k_create_named_alias);
  std::map<std::string, std::string> first_file_of_project;
  for (const std::string& stored : paths) {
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
  if (!aliases) {
    report.add(k_area, "named/", "", Verdict::ok, "alias links are off: the worker writes no named/ folder");
  }
}

}  // namespace lorvane::ops
