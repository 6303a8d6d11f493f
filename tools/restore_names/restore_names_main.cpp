// lorvane-restore-names: the host's own names back over the worker's display
// names, in one transaction.
#include <iostream>
#include <utility>

#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/tool_main.hpp"
#include "tools/common/writable_database.hpp"
#include "tools/restore_names/name_restore.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/settings_source.hpp"

namespace {

// The usage text handed to run_tool along with the tool's name.
const char* const k_usage =
    "usage: lorvane-restore-names (--all | --project P | --id ID...) [--force] [--dry-run] [--db "
    "PATH]\n"
    "  Puts back the names the host gave its assets before the worker first wrote a\n"
    "  display name over them (the worker keeps them since it keeps names; names\n"
    "  written before cannot be recovered). Each asset's search row follows. An asset\n"
    "  the host renamed since the worker named it is left alone unless --force.\n"
    "  --all          every asset whose name the worker kept\n"
    "  --project P    the assets of project P (alone, or narrowing --id)\n"
    "  --id ID...     the assets named after the options; an id without a kept\n"
    "                 name changes nothing at all and exits 1\n"
    "  --force        also put back names the host changed since\n"
    "  --dry-run      print what would change and change nothing\n"
    "  --db PATH      the database (default: LORVANE_DB_PATH, else\n"
    "                 data/lorvane.sqlite3 under the repository root)\n"
    "  Alias links in named/ stay; so does LORVANE_GENERATE_NAMES: set it to 0\n"
    "  first, or the worker names the assets again when it next analyses them.\n";

int restore_names(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  // The first list holds options that take no value and the second holds options that take one;
  // asset_choice then reads the ids and the project from the line.
  const CommandLine line(args, {"--all", "--id", "--force", "--dry-run"}, {"--project", "--db"});
  NameRestoreSelection selection;
  selection.all = line.has("--all");
  selection.force =
      line.has("--force") ? lorvane::store::RestoreForce::yes : lorvane::store::RestoreForce::no;
  AssetChoice choice = asset_choice(line);
  selection.ids = std::move(choice.ids);
  selection.project = std::move(choice.project);
  // The check uses --id itself, not selection.ids, so --all with --id is refused even when no ids
  // follow.
  if (selection.all && line.has("--id")) {
    throw UsageError("--all and --id exclude each other");
  }
  // --project on its own becomes all, and chosen_rows then confines it to that project's rows.
  // With no --all, no ids and no project, the tool refuses to guess.
  if (!selection.all && selection.ids.empty()) {
    if (!selection.project) {
      throw UsageError("choose whose names to put back: --all, --project or --id");
    }
    selection.all = true;  // the whole project
  }
  const DryRun dry_run = line.has("--dry-run") ? DryRun::yes : DryRun::no;
  // The database path comes from --db, else from the environment settings, per the usage text, and
  // the database is opened for writing.
  lorvane::store::Connection con =
      open_for_writing(database_path(line, argv0, lorvane::EnvironmentSettings()));
  const NameRestoreOutcome outcome = lorvane::ops::restore_names(con, selection, dry_run);
  std::cout << restore_text(outcome, dry_run);
  // Exit status 1 signals that some id had no kept name and nothing changed; in every other case
  // the exit status is 0, including dry runs and rows left alone.
  return outcome.unknown_ids.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Installed first, before the arguments are parsed or the database is opened.
  lorvane::install_interrupt_handlers();
  return lorvane::ops::run_tool(
      "lorvane-restore-names", k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return restore_names(args, argv[0]); });
}
