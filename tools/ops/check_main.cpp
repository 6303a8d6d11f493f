// lorvane-check: the worker's configuration, checked before a start.
#include <iostream>

#include "tools/ops/check_report.hpp"
#include "tools/ops/command_line.hpp"
#include "tools/ops/database_check.hpp"
#include "tools/ops/folder_check.hpp"
#include "tools/ops/model_check.hpp"
#include "tools/ops/ops_error.hpp"
#include "tools/ops/setting_checks.hpp"
#include "tools/ops/station_probe.hpp"
#include "tools/ops/tool_main.hpp"
#include "worker/common/settings_source.hpp"

namespace {

// The usage text handed to run_tool; its flags must match the flag sets given to CommandLine in
// check.
const char* const k_usage =
    "usage: lorvane-check [--json] [--db PATH]\n"
    "  Reads the environment exactly as the worker does and reports every problem\n"
    "  at once: each setting's value and whether the worker takes it, values that\n"
    "  surely mean something else than meant, the database (opened read-only: the\n"
    "  host's tables and columns, write access, journal mode, the job query and\n"
    "  its idle cost), the station (a connection, no request), the embedding model\n"
    "  (from the caches, no download) and write access to a sample of projects'\n"
    "  named/ folders. Run it as the worker's user, with the worker's environment.\n"
    "  Exit status 0: the worker would run cleanly; 1: a problem was found.\n"
    "  --json          one JSON object instead of text\n"
    "  --db PATH       the database (default: LORVANE_DB_PATH, else\n"
    "                  data/lorvane.sqlite3 under the repository root)\n";

int check(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  const CommandLine line(args, {"--json"}, {"--db"});
  if (!line.words().empty()) {
    throw UsageError("unexpected argument: " + line.words().front());
  }
  // A --db given with an empty value is a usage error; an absent --db yields no value and goes on
  // to choose_database.
  if (auto db = line.value("--db"); db && db->empty()) {
    throw UsageError("--db needs a path");
  }
  const lorvane::EnvironmentSettings settings;
  CheckReport report;
  // The checks all write into one report; the folder check runs only when check_database hands
  // back a database to read projects from.
  check_settings(settings, report);
  const DatabaseChoice choice = choose_database(line.value("--db"), settings, argv0);
  if (auto db = check_database(choice, settings, report)) {
    check_folders(*db, settings, report);
  }
  check_station(settings, report);
  check_model(settings, report);
  std::cout << (line.has("--json") ? check_json(report) : check_text(report));
  // The exit status comes from the report: 0 only when it is clean, 1 when any problem was
  // recorded.
  return report.clean() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] goes to choose_database alongside --db and the settings when the database path is
  // picked.
  return lorvane::ops::run_tool("lorvane-check", k_usage, argc, argv,
                                [&](const std::vector<std::string>& args) { return check(args, argv[0]); });
}
