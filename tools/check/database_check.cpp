/*
 * Decides which SQLite file the worker would use and inspects it without changing it.
 * choose_database picks the path (--db, then LORVANE_DB_PATH, then a default) and notes whether
 * this is an installed copy. check_database then checks the file itself and write access, opens it
 * read-only, and checks the journal mode, the host tables, the assets key, the worker tables and
 * the cost of the job query. All findings go under "database". The open database is returned
 * whenever it opened, even if a later read failed, so callers can run their own checks on it.
 */
#include "tools/check/database_check.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/check/job_query_plan.hpp"
#include "tools/check/queue_index.hpp"
#include "tools/check/service_user.hpp"
#include "tools/common/database_requirements.hpp"
#include "tools/common/service_environment.hpp"
#include "worker/common/file_access.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/program_paths.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/store/database_condition.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::ops {

namespace {

namespace fs = std::filesystem;

constexpr const char* k_area = "database";

// One host table and the columns of it that the worker touches; check_host_tables compares each
// against the open file.
struct HostTable {
  const char* table;
  std::vector<const char*> columns;
};

// The host application's tables and the columns the worker reads or writes.
const std::vector<HostTable>& host_tables() {
  // Built once on first use and shared by every later call.
  static const std::vector<HostTable> k_tables = {
      {"assets",
       {"id", "project_id", "original_name", "mime_type", "storage_path", "storage_url", "sha256"}},
      {"asset_ai", {"asset_id", "status", "caption", "tags_json", "model_version", "updated_at"}},
      {"asset_search", {"asset_id", "project_id", "original_name", "caption", "tags"}},
  };
  return k_tables;
}

std::string folder_of(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  // A bare file name such as "lorvane.sqlite3" has no parent, so the current directory "." stands
  // for it.
  return folder.empty() ? "." : folder;
}

// False (with a problem added) when the file cannot be the worker's database.
bool check_file(const DatabaseChoice& choice, CheckReport& report) {
  const std::string& path = choice.path;
  std::error_code ec;
  // The empty-path case is handled first because every filesystem test below would misreport an
  // empty path.
  if (path.empty()) {
    report.add(k_area, "file", "(empty)", Verdict::problem,
               "LORVANE_DB_PATH is empty: SQLite would open a private temporary database with no "
               "host tables");
    return false;
  }
  // An installed copy falling back to the default is a problem, but the file checks go on, so its
  // other faults still show.
  if (choice.installed && choice.origin == "the default") {
    report.add(k_area, "file", path, Verdict::problem,
               "LORVANE_DB_PATH is unset: an installed worker would use " + path +
                   ", which suits a source checkout only; set LORVANE_DB_PATH to the host "
                   "application's database");
  }
  const std::string folder = folder_of(path);
  // The error_code overloads return false on errors instead of throwing, so a folder that cannot
  // be examined counts as missing.
  if (!fs::is_directory(folder, ec)) {
    report.add(k_area, "file", path, Verdict::problem,
               "the folder " + folder +
                   " does not exist: the worker would stop with \"unable to open database file\"",
               Effect::passing);
    return false;
  }
  if (fs::is_directory(path, ec)) {
    report.add(k_area, "file", path, Verdict::problem, "a folder, not a database file");
    return false;
  }
  // FIFOs, sockets and devices are refused before the existence test, because they exist but
  // cannot hold a database.
  if (const char* kind = special_file_kind(fs::status(path, ec).type())) {
    report.add(k_area, "file", path, Verdict::problem,
               std::string(kind) + ", not a database file: the worker and the tools refuse it");
    return false;
  }
  // A missing file is Effect::passing: the database may appear once a mount is made, so a start
  // refused for it is retried.
  if (!fs::exists(path, ec)) {
    report.add(
        k_area, "file", path, Verdict::problem,
        "no file here: the worker would create an empty database and stop at its first job query "
        "(no such table: assets)",
        Effect::passing);
    return false;
  }
  report.add(k_area, "file", path, Verdict::ok, "from " + choice.origin);
  return true;
}

// Whether the kernel would let this user open `path` for writing: it is
// opened for reading and writing and closed again, nothing written. The
// file system's own answer, read-only mounts included. Nothing when it
// opened, else why not.
std::optional<std::string> open_for_writing_refused(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any exec, and O_NOCTTY keeps a terminal device from
  // becoming the controlling terminal; the file is closed at once.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  return std::string(std::strerror(errno));
}

void check_write_access(const std::string& path, CheckReport& report) {
  const std::string folder = folder_of(path);
  std::vector<std::string> missing;
  // A read-only mount makes every other test fail for the same reason, so it is reported alone.
  if (const auto mount = read_only_mount_of(folder)) {
    missing.push_back("read-only file system at " + mount->string() + " (holding " + folder +
                      "): the worker cannot write the database or its journal");
  } else {
    if (auto why = open_for_writing_refused(path)) {
      missing.push_back("the file is not writable (" + *why + ")");
    }
    if (!may_create_in(folder)) {
      missing.push_back("the folder is not writable (SQLite keeps its journal there)");
    }
    // The side files are checked only when they exist. access() tests with the real user's ids,
    // which here are the user running the check.
    for (const char* side : {"-wal", "-shm", "-journal"}) {
      std::error_code ec;
      if (fs::exists(path + side, ec) && ::access((path + side).c_str(), R_OK | W_OK) != 0) {
        missing.push_back(path + side + " is not writable");
      }
    }
  }
  const std::string user = current_user();
  const std::string service = service_user();
  if (missing.empty()) {
    report.add(k_area, "write access", folder, Verdict::ok,
               "the file and its folder are writable by " + user +
                   (user == service
                        ? ", the service's user"
                        : "; the service runs as " + service + ": check its access with `sudo -u " +
                              service + " lorvane-check --env-file " + k_installed_env_file + "`"));
    return;
  }
  std::string detail;
  for (const auto& m : missing) {
    detail += (detail.empty() ? "" : "; ") + m;
  }
  // No advice is added for a read-only mount, since no permission change would help.
  if (read_only_mount_of(folder)) {
    // No user's access would help: the mount decides (under the unit, a
    // folder missing from ReadWritePaths= is read-only too).
  } else if (user == service) {
    // The folder needs rwx for SQLite to create its journal files beside the database, while the
    // file itself needs rw. shell_word quotes the paths so that the command can be pasted.
    detail += " (checked as " + user +
              ", the service's user: give it access with `sudo setfacl -m u:" + service + ":rwx " +
              shell_word(folder) + " && sudo setfacl -m u:" + service + ":rw " + shell_word(path) +
              "` (package acl), or through the host application's group)";
  } else {
    detail += " (checked as " + user + "; the service runs as " + service +
              ": check its access with `sudo -u " + service + " lorvane-check --env-file " +
              k_installed_env_file + "`)";
  }
  report.add(k_area, "write access", folder, Verdict::problem, detail);
}

bool check_host_tables(ReadOnlyDatabase& db, CheckReport& report) {
  // Becomes false when any table is missing or lacks a column. check_database uses it to skip the
  // job query, which would fail on such a schema.
  bool all_there = true;
  for (const HostTable& t : host_tables()) {
    if (!db.has_table(t.table)) {
      report.add(
          k_area, std::string("table ") + t.table, "missing", Verdict::problem,
          "the host application has not created its tables in this file: check LORVANE_DB_PATH");
      all_there = false;
      continue;
    }
    std::string missing;
    for (const char* column : t.columns) {
      if (!db.has_column(t.table, column)) {
        missing += (missing.empty() ? "" : ", ") + std::string(column);
      }
    }
    if (missing.empty()) {
      report.add(k_area, std::string("table ") + t.table, "present", Verdict::ok,
                 "has every column the worker uses");
    } else {
      report.add(k_area, std::string("table ") + t.table, "present", Verdict::problem,
                 "lacks the columns " + missing);
      all_there = false;
    }
  }
  // Checked only when assets exists, because has_trash_column inspects that table.
  if (db.has_table("assets") && !store::has_trash_column(db.db())) {
    report.add(k_area, "assets.deleted_at", "missing", Verdict::note,
               "no trash column: no asset counts as deleted");
  }
  return all_there;
}

// Whether assets(id) is the primary key or has a unique index of its own,
// which the worker's foreign keys need.
void check_asset_key(ReadOnlyDatabase& db, CheckReport& report) {
  SQLite::Statement pk(db.db(),
                       "SELECT (SELECT pk FROM pragma_table_info('assets') WHERE name = 'id'),"
                       " (SELECT count(*) FROM pragma_table_info('assets') WHERE pk > 0)");
  pk.executeStep();
  const bool sole_primary_key = pk.getColumn(0).getInt() == 1 && pk.getColumn(1).getInt() == 1;
  // Counts unique indexes with exactly one column, which is id; a unique index on (id, project_id)
  // does not count.
  SQLite::Statement unique(
      db.db(),
      "SELECT count(*) FROM pragma_index_list('assets') AS il WHERE il.\"unique\" = 1"
      " AND (SELECT count(*) FROM pragma_index_info(il.name)) = 1"
      " AND (SELECT name FROM pragma_index_info(il.name)) = 'id'");
  unique.executeStep();
  if (sole_primary_key || unique.getColumn(0).getInt() > 0) {
    report.add(k_area, "assets.id", "key", Verdict::ok,
               "the primary key or unique: the worker's foreign keys hold");
  } else {
    report.add(k_area, "assets.id", "not a key", Verdict::problem,
               "neither the primary key nor unique: every segment or embedding row would fail "
               "(foreign key mismatch)");
  }
}

// Whether the file's header marks it as a WAL database (its read and write
// versions 2). A read-only connection that opened the file as immutable
// reports another mode, so the header is the one to ask.
bool header_says_wal(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[20] = {};
  // A file shorter than 20 bytes, including an empty one, is not WAL.
  if (!file.read(header, sizeof header)) {
    return false;
  }
  // The first 16 bytes are the SQLite magic string, and bytes 18 and 19 are the file format's
  // write and read versions, where 2 marks WAL.
  return std::string_view(header, 16) == std::string_view("SQLite format 3\0", 16) &&
         header[18] == 2 && header[19] == 2;
}

void check_journal_mode(ReadOnlyDatabase& db, CheckReport& report) {
  SQLite::Statement mode(db.db(), "PRAGMA journal_mode");
  std::string value = mode.executeStep() ? mode.getColumn(0).getString() : "";
  // The statement is reset so it holds no read on the file while the later checks run.
  mode.reset();
  if (header_says_wal(db.path())) {
    value = "wal";
  }
  if (value == "wal") {
    report.add(k_area, "journal mode", value, Verdict::ok, "readers go on while the worker writes");
  } else {
    report.add(
        k_area, "journal mode", value, Verdict::note,
        "the host's readers wait while the worker commits (WAL would let them read on); the host "
        "application chooses the mode");
  }
}

void check_worker_tables(ReadOnlyDatabase& db, CheckReport& report) {
  if (db.has_worker_tables()) {
    report.add(k_area, "worker tables", "present", Verdict::ok,
               "asset_embeddings and asset_segments");
  } else {
    report.add(k_area, "worker tables", "missing", Verdict::note,
               "the worker creates asset_embeddings and asset_segments at its first pass");
  }
}

double poll_seconds(const SettingsSource& settings) {
  try {
    const double value = setting_seconds(settings, setting::k_poll_seconds);
    // Infinite, NaN, negative or unparseable values fall back to 1 s, so the cost estimate below
    // stays finite.
    return std::isfinite(value) && value >= 0 ? value : 1.0;
  } catch (const SettingError&) {
    return 1.0;
  }
}

// A pass that takes longer than this is not cheap: the worker runs one
// before every asset, and the host's statements wait behind none of it but
// the pass's own reads add up over a backfill.
constexpr double k_cheap_pass_seconds = 0.002;
// From here on a pass slows the backfill itself (a stand-in station answers
// in some 80 ms per asset).
constexpr double k_costly_pass_seconds = 0.05;

void check_job_query(ReadOnlyDatabase& db, const SettingsSource& settings, CheckReport& report) {
  const JobQueryPlan plan = plan_job_query(db, settings);
  std::string steps;
  for (const auto& step : plan.steps) {
    steps += (steps.empty() ? "" : "; ") + step;
  }
  const double poll = poll_seconds(settings);
  // While idle the worker runs the query once per pass: every poll interval,
  // plus the query's own time.
  const double passes_per_second = 1.0 / (poll + plan.seconds_per_run);
  const double share = plan.seconds_per_run * passes_per_second;
  // snprintf truncates anything past 199 characters; %g prints the poll interval without trailing
  // zeros.
  char cost[200];
  std::snprintf(
      cost, sizeof cost,
      "%.2f ms per pass over %lld asset_ai rows, about %.1f%% of one core if run every %g s",
      plan.seconds_per_run * 1000, static_cast<long long>(plan.queue_rows), share * 100, poll);
  const std::string advice =
      "; the index that serves it (and the status and console counts): " + queue_index_sql() +
      " (lorvane-check --create-index shows what creating it does, --apply creates it)";
  // An index with a cheap pass is ok, and an index with a pass that is not cheap is a note.
  // Without an index the advice is appended, and the verdict depends on cost.
  if (plan.served_by_index && plan.seconds_per_run <= k_cheap_pass_seconds) {
    report.add(k_area, "job query", steps, Verdict::ok, std::string("an index serves it: ") + cost);
    return;
  }
  if (plan.served_by_index) {
    report.add(
        k_area, "job query", steps, Verdict::note,
        std::string(
            "an index serves it, yet a pass is not cheap (assets at the front of the queue that are"
            " not taken, such as other media or the trash, are walked over): ") +
            cost);
    return;
  }
  // A problem when a pass takes 50 ms or more, or uses a quarter of a core or more. For example, a
  // 0 s poll and 5 ms per run give share 1.0, which is a problem.
  const Verdict verdict = plan.seconds_per_run >= k_costly_pass_seconds || share >= 0.25
                              ? Verdict::problem
                              : Verdict::note;
  report.add(
      k_area, "job query", steps, verdict,
      std::string(
          "no index serves it, so every pass reads or sorts the whole queue and costs more as the "
          "library grows: ") +
          cost + advice);
}

}  // namespace

DatabaseChoice choose_database(const std::optional<std::string>& db_option,
                               const SettingsSource& settings, const std::string& argv0) {
  DatabaseChoice choice;
  std::error_code ec;
  // A checkout's root holds CMakeLists.txt; a build folder's, CMakeCache.txt.
  const fs::path root = repo_root_from_here(argv0, settings);
  // Installed means neither CMakeLists.txt nor CMakeCache.txt is at the root found from the
  // program's location.
  choice.installed =
      !fs::exists(root / "CMakeLists.txt", ec) && !fs::exists(root / "CMakeCache.txt", ec);
  if (db_option) {
    choice.path = *db_option;
    choice.origin = "--db";
  } else if (auto from_env = settings.get(setting::k_db_path.name)) {
    choice.path = *from_env;
    choice.origin = std::string(setting::k_db_path.name);
  } else {
    choice.path = default_db_path(argv0, settings);
    choice.origin = "the default";
  }
  return choice;
}

std::optional<ReadOnlyDatabase> check_database(const DatabaseChoice& choice,
                                               const SettingsSource& settings,
                                               CheckReport& report) {
  // A file that cannot be the worker's database ends the database look, so no open is attempted.
  if (!check_file(choice, report)) {
    return std::nullopt;
  }
  // Write access is judged before opening because the open is read-only and would not reveal it.
  check_write_access(choice.path, report);
  std::optional<ReadOnlyDatabase> db;
  try {
    db.emplace(ReadOnlyDatabase::open(choice.path));
  } catch (const std::exception& e) {
    report.add(k_area, "opens", choice.path, Verdict::problem, e.what(),
               store::is_passing_database_condition(e) ? Effect::passing : Effect::stops_or_fails);
    return std::nullopt;
  }
  try {
    check_journal_mode(*db, report);
    const bool host_ready = check_host_tables(*db, report);
    // The key check needs only the assets table to exist, even when other host tables are missing.
    if (db->has_table("assets")) {
      check_asset_key(*db, report);
    }
    check_worker_tables(*db, report);
    // The job query is planned only on a complete host schema.
    if (host_ready) {
      check_job_query(*db, settings, report);
    }
  } catch (const std::exception& e) {
    report.add(k_area, "reading", choice.path, Verdict::problem, e.what(),
               store::is_passing_database_condition(e) ? Effect::passing : Effect::stops_or_fails);
  }
  return db;
}

}  // namespace lorvane::ops
