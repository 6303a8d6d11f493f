/*
 * Turns a fatal failure into the worker's standard-error text. fatal_text prints what() and, only
 * for a StepFailure, adds one line per hint from fatal_hints. database_hints runs first when the
 * step carried a database path: it reads the failure's message for SQLite's error words and, in
 * the open and read-only cases, probes the file system with stat and access calls to pick one
 * cause, writing nothing. A setting check on the step's subject follows. A failure that matches no
 * case gets only the main line.
 */
#include "worker/main/fatal_message.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "worker/common/file_access.hpp"

namespace lorvane {

namespace {

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The folder holding `path`, or "." for a bare name: "lorvane.sqlite3" has an empty parent path,
// and the checks below would otherwise look at an empty name.
std::string folder_of(const std::string& path) {
  std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// access() answers for the process's real user and group; 0 means every bit in `mode` is granted.
bool may(const std::string& path, int mode) { return ::access(path.c_str(), mode) == 0; }

// The file system's own word: the kernel refuses writes to `folder` as a
// read-only file system. Nothing when it does not.
std::optional<std::string> read_only_system_hint(const std::string& folder) {
  const std::optional<fs::path> mount = read_only_mount_of(folder);
  if (!mount) {
    return std::nullopt;
  }
  return "read-only file system at " + mount->string() + " (holding " + folder +
         "): the worker cannot write the database or its journal there. Under systemd, every "
         "folder outside "
         "the unit's ReadWritePaths= is read-only; otherwise the file system was mounted "
         "read-only, or went "
         "read-only after a disk error (see journalctl -k).";
}

// "assets", "asset_ai" or "asset_search" when the message says one of the
// host application's tables is missing.
std::string missing_host_table(std::string_view message) {
  // Only a table name right after the prefix counts, matched by its start: "no such table:
  // asset_ai" gives "asset_ai", while "no such table: main.assets" gives nothing.
  constexpr std::string_view k_prefix = "no such table: ";
  const std::size_t at = message.find(k_prefix);
  if (at == std::string_view::npos) {
    return "";
  }
  std::string_view rest = message.substr(at + k_prefix.size());
  for (std::string_view table : {"asset_search", "asset_ai", "assets"}) {
    if (rest.substr(0, table.size()) == table) {
      return std::string(table);
    }
  }
  return "";
}

void hint_cannot_open(const std::string& path, std::vector<std::string>& hints) {
  // The checks run in order, and only the first that holds adds a hint: a missing folder, a folder
  // in place of the file, a read-only mount, an absent file that cannot be created, then a file
  // without read and write access. When none holds, no hint is added.
  const std::string folder = folder_of(path);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    hints.push_back("The folder " + folder +
                    " does not exist: the worker creates the database file but not its folder. "
                    "Check LORVANE_DB_PATH.");
  } else if (fs::is_directory(path, ec)) {
    hints.push_back(path + " is a folder, not a database file. Check LORVANE_DB_PATH.");
  } else if (auto read_only = read_only_system_hint(folder)) {
    hints.push_back(*read_only);
  } else if (!fs::exists(path, ec) && !may(folder, W_OK | X_OK)) {
    hints.push_back("There is no file at " + path +
                    " and the worker may not create one: it has no write access to " + folder +
                    ". Check LORVANE_DB_PATH.");
  } else if (fs::exists(path, ec) && !may(path, R_OK | W_OK)) {
    hints.push_back("The worker has no read and write access to " + path + ".");
  }
}

void hint_read_only(const std::string& path, std::vector<std::string>& hints) {
  const std::string folder = folder_of(path);
  if (auto read_only = read_only_system_hint(folder)) {
    hints.push_back(*read_only);
    return;
  }
  // Stays empty when both access checks pass; the hint then names the need without a cause.
  std::string which;
  if (!may(path, W_OK)) {
    which = "the file is read-only for it";
  } else if (!may(folder, W_OK | X_OK)) {
    which = "the folder is read-only for it";
  }
  hints.push_back("The worker needs write access to " + path + " and to its folder " + folder +
                  ", where SQLite keeps its journal" + (which.empty() ? "" : ": " + which) + ".");
}

void database_hints(const Step& step, const std::string& message, std::vector<std::string>& hints) {
  const std::string& path = *step.db_path;
  if (path.empty()) {
    hints.push_back(
        "LORVANE_DB_PATH is set but empty: SQLite then opens a private temporary database, "
        "which has no host tables. Set it to the host application's database file.");
    return;
  }
  // Checked before the message words because SQLite's message for such a file varies; a null kind
  // means a plain path.
  if (const char* kind = special_file_at(path)) {
    // Whatever SQLite made of it ("disk I/O error", "file is not a database").
    hints.push_back(path + " is " + kind +
                    ", not a database file: the worker needs the host application's SQLite file. "
                    "Check LORVANE_DB_PATH.");
    return;
  }
  // A missing host table is tested before the other message words. The note about a newly created
  // file goes only with this hint, since an empty new file is what lacks the tables.
  if (const std::string table = missing_host_table(message); !table.empty()) {
    hints.push_back(path + " has no " + table +
                    " table: the host application has not created its tables in this file. Check "
                    "LORVANE_DB_PATH.");
    if (step.created_database) {
      hints.push_back(
          "There was no file at " + path +
          ": the worker created it just now as an empty database, as it does when none exists. "
          "Remove it if the path is a mistake.");
    }
  } else if (contains(message, "unable to open database file")) {
    hint_cannot_open(path, hints);
  } else if (contains(message, "readonly database")) {
    hint_read_only(path, hints);
  } else if (contains(message, "file is not a database")) {
    hints.push_back(path + " is not an SQLite database file. Check LORVANE_DB_PATH.");
  } else if (contains(message, "database is locked")) {
    hints.push_back(
        "Another connection held a lock on " + path +
        " for more than 5 seconds (a long write of the host application, or another program).");
  } else if (contains(message, "disk I/O error")) {
    if (auto read_only = read_only_system_hint(folder_of(path))) {
      hints.push_back(*read_only);
    } else {
      hints.push_back(
          "SQLite could not read or write " + path +
          " or its journal beside it: the disk failed, the "
          "file system went read-only or was unmounted, or the file was removed or replaced while "
          "the "
          "worker had it open. See the kernel's log (journalctl -k) and check the disk.");
    }
  } else if (contains(message, "database or disk is full")) {
    hints.push_back("The disk that holds " + folder_of(path) + " is full.");
  }
}

// The setting named by a subject "NAME" or "NAME=value".
std::string setting_of(const std::string& subject) {
  // Only subjects starting with LORVANE_ or HF_ name a setting: "LORVANE_SLEEP=abc" gives
  // "LORVANE_SLEEP", and a subject without '=' stays whole because find returns npos.
  if (subject.rfind("LORVANE_", 0) != 0 && subject.rfind("HF_", 0) != 0) {
    return "";
  }
  return subject.substr(0, subject.find('='));
}

}  // namespace

std::vector<std::string> fatal_hints(const StepFailure& failure) {
  std::vector<std::string> hints;
  const Step& step = failure.step();
  const std::string& message = failure.message();
  if (step.db_path) {
    database_hints(step, message, hints);
  }
  const std::string setting = setting_of(step.subject);
  // A setting step whose message names a sleep length or NaN gets the sleep hint first; every
  // setting step then gets the lorvane-check hint.
  if (!setting.empty() && (contains(message, "sleep length") || contains(message, "NaN"))) {
    hints.push_back(setting + " must be 0 or a positive number of seconds.");
  }
  if (!setting.empty()) {
    hints.push_back("lorvane-check lists every setting that is wrong, in one run.");
  }
  return hints;
}

std::string fatal_text(std::string_view program, const std::exception& failure) {
  const std::string prefix = std::string(program) + ": ";
  std::string text = prefix + failure.what() + "\n";
  // Any other exception prints its what() alone; a StepFailure's what() already holds the step's
  // name and subject.
  if (const auto* step_failure = dynamic_cast<const StepFailure*>(&failure)) {
    for (const std::string& hint : fatal_hints(*step_failure)) {
      text += prefix + "hint: " + hint + "\n";
    }
  }
  return text;
}

}  // namespace lorvane
