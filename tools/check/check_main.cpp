// lorvane-check: the worker's configuration, checked before a start.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "tools/check/check_report.hpp"
#include "tools/check/database_check.hpp"
#include "tools/check/folder_check.hpp"
#include "tools/check/model_check.hpp"
#include "tools/check/queue_index.hpp"
#include "tools/check/setting_checks.hpp"
#include "tools/check/station_probe.hpp"
#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/secret_file.hpp"
#include "tools/common/service_environment.hpp"
#include "tools/common/tool_main.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/common/settings_table.hpp"

namespace {

// Handed to run_tool with the tool's name. It also spells out the exit statuses that check()
// returns through CheckReport::exit_status.
const char* const k_usage =
    "usage: lorvane-check [--json] [--probe] [--before-start [--exec PROGRAM]] [--work-dir DIR] "
    "[--db PATH]\n"
    "       lorvane-check --create-index [--apply] [--db PATH]\n"
    "  Reads the environment exactly as the worker does and reports every problem\n"
    "  at once: each setting's value and whether the worker takes it, values that\n"
    "  surely mean something else than meant, the database (opened read-only: the\n"
    "  host's tables and columns, write access, journal mode, the job query and\n"
    "  its idle cost), the station (a connection, no request; a chat server's model\n"
    "  list), the embedding model\n"
    "  (from the caches, no download) and write access to a sample of projects'\n"
    "  named/ folders. Run it as the worker's user, with the worker's environment\n"
    "  (--env-file /etc/lorvane/worker.env reads the service's own).\n"
    "  Exit status 0: the worker would run cleanly; 1: a problem was found;\n"
    "  with --before-start, 78: a problem of the configuration refuses the start\n"
    "  (the units do not try again: RestartPreventExitStatus=78), 1: a problem\n"
    "  that may pass by itself (the database's folder not there yet).\n"
    "  --json          one JSON object instead of text\n"
    "  --probe         also send the station one real caption request of a tiny\n"
    "                  image and check that the answer is the station's\n"
    "  --before-start  the look the service units take before starting the worker:\n"
    "                  settings, database, the station (one caption request of a\n"
    "                  tiny image when it takes a connection), the model, and the\n"
    "                  stored files of a few waiting assets, with only what would\n"
    "                  stop the worker or fail assets as a problem (a station that\n"
    "                  is down, or a feature turned off, is a note); prints the\n"
    "                  problems and one summary line; no sample of named/ folders\n"
    "  --exec PROGRAM  with --before-start: when the start may go on, run PROGRAM\n"
    "                  in this process's place (how the units start the worker,\n"
    "                  so that systemd sees the check's exit status)\n"
    "  --work-dir DIR  judge relative paths from DIR, the worker's working directory\n"
    "                  (default: the service's /var/lib/lorvane when an environment\n"
    "                  file was read, else the current directory)\n"
    "  --create-index  show what creating the host's queue index would do, the\n"
    "                  exact SQL (CREATE INDEX ... ON asset_ai(status, updated_at)),\n"
    "                  and change nothing; with --apply, create it (the worker\n"
    "                  never does: the host's tables are the host's)\n"
    "  --db PATH       the database (default: LORVANE_DB_PATH, else\n"
    "                  data/lorvane.sqlite3 under the repository root)\n";

namespace fs = std::filesystem;

// Where the worker would stand: relative paths are judged from there.
void enter_work_dir(const lorvane::ops::CommandLine& line, lorvane::ops::CheckReport& report) {
  using namespace lorvane::ops;
  // Each environment file that was read gets an ok finding. The wording depends on whether it was
  // the installed file filling unset values, or an explicitly given file (the first overrides this
  // environment; later ones override earlier ones).
  const ServiceEnvironment& env = service_environment();
  if (env.path) {
    for (std::size_t i = 0; i < env.paths.size(); ++i) {
      report.add("environment", "environment file", env.paths[i], Verdict::ok,
                 !env.explicit_file
                     ? "read: the installed file, filling what this environment leaves unset"
                 : i == 0
                     ? "read: its values over this environment's, HF_HOME as the units set it"
                     : "read after the one above: its values over those, as systemd reads them");
    }
    // Lines that are not VAR=value become notes, so a misspelled line is visible rather than
    // silently dropped.
    for (const std::string& ignored : env.ignored) {
      report.add("environment", "environment file", ignored, Verdict::note,
                 "not a VAR=value line: the service ignores it too");
    }
  } else if (env.unreadable) {
    report.add(
        "environment", "environment file", *env.unreadable, Verdict::note,
        "the installed file cannot be read by this user: checked with this environment only");
  }
  // --work-dir wins. Without it, the service's folder is used only when an environment file was
  // read and that folder exists, so a plain run in a checkout keeps the current directory.
  std::optional<std::string> dir = line.value("--work-dir");
  std::error_code ec;
  if (!dir && env.path && fs::is_directory(k_service_work_dir, ec)) {
    dir = k_service_work_dir;
  }
  if (!dir) {
    return;
  }
  // On failure the process stays where it was. The problem names that directory, so later findings
  // about relative paths are read against it.
  if (::chdir(dir->c_str()) != 0) {
    report.add("environment", "working directory", *dir, Verdict::problem,
               std::string("cannot enter it: ") + std::strerror(errno) +
                   "; relative paths judged from " + fs::current_path(ec).string());
    return;
  }
  report.add("environment", "working directory", *dir, Verdict::ok,
             "relative paths (the database, stored files, model folders) are judged from here, as "
             "the worker's");
}

// The console's token where others can read it, as ssh warns of its keys:
// the token file, or the environment file that sets the token.
void check_secret_files(const lorvane::SettingsSource& settings,
                        lorvane::ops::CheckReport& report) {
  using namespace lorvane::ops;
  namespace setting = lorvane::setting;
  // Only a set, non-empty token-file setting is inspected. exposed_secret_file gives a description
  // when others can read the file, and that is reported as a note.
  if (const auto file = settings.get(setting::k_console_token_file.name); file && !file->empty()) {
    if (const auto exposed = exposed_secret_file(*file)) {
      report.add("environment", "console token file", *file, Verdict::note,
                 "the token file " + *exposed);
    }
  }
  // The environment file is inspected only when it actually assigns LORVANE_CONSOLE_TOKEN; a
  // readable file without the token is not reported.
  if (const ServiceEnvironment& env = service_environment();
      env.path && env_file_sets(*env.path, std::string(setting::k_console_token.name))) {
    if (const auto exposed = exposed_secret_file(*env.path)) {
      report.add("environment", "environment file", *env.path, Verdict::note,
                 "it holds LORVANE_CONSOLE_TOKEN, and " + *exposed);
    }
  }
}

// Replaces this process with `program` (no arguments but its name). Returns
// only when that fails, with the failure on standard error and status 1,
// which the units retry (a program missing in the middle of an upgrade).
[[noreturn]] void start_program(const std::string& program) {
  // Flushed before execv because the process image is replaced and anything still buffered would
  // be lost.
  std::cerr << std::flush;
  // execv needs a null-terminated char* array, hence the const_cast. The program gets only its own
  // name as argv[0].
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
  // Reached only when execv returned, so errno still holds its failure.
  std::cerr << "lorvane-check: cannot start " << program << ": " << std::strerror(errno)
            << std::endl;
  // _Exit skips destructors and atexit handlers of the image that failed to be replaced; standard
  // error was already flushed by std::endl.
  std::_Exit(lorvane::ops::k_exit_problem);
}

// Validates the whole command line before touching the environment or the working directory, so
// usage errors are raised before any finding.
int check(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  // The first list holds bare flags and the second holds options that take a value.
  const CommandLine line(args, {"--json", "--probe", "--before-start", "--create-index", "--apply"},
                         {"--db", "--work-dir", "--exec"});
  // No positional arguments are accepted; the first one is named in the error.
  if (!line.words().empty()) {
    throw UsageError("unexpected argument: " + line.words().front());
  }
  std::optional<std::string> db_option = line.value("--db");
  if (db_option && db_option->empty()) {
    throw UsageError("--db needs a path");
  }
  if (auto dir = line.value("--work-dir"); dir && dir->empty()) {
    throw UsageError("--work-dir needs a folder");
  }
  const std::optional<std::string> exec_program = line.value("--exec");
  // --exec is rejected without --before-start, so a plain check never replaces itself with another
  // program.
  if (exec_program && (exec_program->empty() || !line.has("--before-start"))) {
    throw UsageError("--exec needs a program, and --before-start");
  }
  // The command line's paths are the caller's, taken before moving to the
  // worker's folder.
  std::error_code ec;
  // Made absolute now because enter_work_dir may chdir later, and a relative --db must keep
  // meaning the caller's path.
  if (db_option) {
    db_option = fs::absolute(*db_option, ec).string();
  }
  // A bare program name is looked up in PATH; a path is the caller's.
  const std::string program = argv0.find('/') == std::string::npos
                                  ? argv0
                                  : fs::absolute(argv0, ec).lexically_normal().string();
  const lorvane::EnvironmentSettings settings;
  // --apply alone would otherwise be accepted and silently ignored, since only --create-index
  // reads it.
  if (line.has("--apply") && !line.has("--create-index")) {
    throw UsageError("--apply goes with --create-index");
  }
  // --create-index skips every other check and returns 0 unless an exception is raised; with
  // DryRun::yes it only prints what it would do.
  if (line.has("--create-index")) {
    const DatabaseChoice choice = choose_database(db_option, settings, program);
    std::cout << create_queue_index(choice.path, line.has("--apply") ? DryRun::no : DryRun::yes);
    return 0;
  }
  const bool before_start = line.has("--before-start");
  // The mode is fixed here because CheckReport::add downgrades problems at insertion time, based
  // on it.
  CheckReport report(before_start ? CheckMode::before_start : CheckMode::full);
  // Must run before choose_database and the other checks so that their relative paths resolve from
  // the worker's folder. The environment findings are added first and so print first.
  enter_work_dir(line, report);
  check_secret_files(settings, report);
  check_settings(settings, report);
  const DatabaseChoice choice = choose_database(db_option, settings, program);
  // The database-dependent looks run only when the file opened. Before a start, the stored files
  // of waiting assets replace the named/ folder sample.
  if (auto db = check_database(choice, settings, report)) {
    if (before_start) {
      check_waiting_files(*db, report);
    } else {
      check_folders(*db, settings, report);
    }
  }
  // Before a start, a station that takes a connection is asked one real
  // caption: another service on its port would fail every asset.
  const bool connected = check_station(settings, report);
  // --probe forces the caption request. Before a start it is sent only when check_station reported
  // a connection, so a station that is down stays a connection finding.
  if (line.has("--probe") || (before_start && connected)) {
    probe_station_answer(settings, report);
  }
  check_model(settings, report);
  // Flushed before a possible exec so the report reaches the journal before the process is
  // replaced.
  std::cout << (line.has("--json") ? check_json(report) : check_text(report)) << std::flush;
  const int status = report.exit_status();
  // The program is started only on a clean report; otherwise the status is returned so that
  // systemd sees 1 or 78.
  if (status == k_exit_clean && exec_program) {
    start_program(*exec_program);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is passed through so check() can locate the program and, from it, the default
  // database.
  return lorvane::ops::run_tool(
      "lorvane-check", k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return check(args, argv[0]); });
}
