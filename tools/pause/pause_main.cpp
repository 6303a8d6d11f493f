// lorvane-pause: every worker on the database holds back, or takes assets again.
#include <chrono>
#include <iostream>

#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/tool_main.hpp"
#include "tools/common/writable_database.hpp"
#include "tools/pause/worker_pause.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/settings_source.hpp"

namespace {

const char* const k_usage =
    "usage: lorvane-pause pause|resume|status [--db PATH]\n"
    "  pause    every worker on the database finishes the asset in hand and then\n"
    "           claims nothing until resumed; the pause is kept in the database,\n"
    "           so it holds across restarts and for workers started later\n"
    "  resume   lifts the pause: the workers take assets again at their next pass\n"
    "  status   says whether the workers are paused, since when and by whom\n"
    "  --db PATH  the database (default: LORVANE_DB_PATH, else\n"
    "             data/lorvane.sqlite3 under the repository root)\n"
    "  lorvane-status shows the pause and which running workers hold back.\n";

// Maps the single word to a PauseAction, reading status as show. It then changes or reads the
// pause in the database chosen by --db or the environment, and prints the report. Any other count
// of words, or an unknown word, is a UsageError, which run_tool prints with the usage and exit
// code 2.
int pause(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  const CommandLine line(args, {}, {"--db"});
  if (line.words().size() != 1) {
    throw UsageError(line.words().empty() ? "say pause, resume or status"
                                          : "one of pause, resume or status, not several words");
  }
  const std::string& word = line.words().front();
  PauseAction action = PauseAction::show;
  if (word == "pause") {
    action = PauseAction::pause;
  } else if (word == "resume") {
    action = PauseAction::resume;
  } else if (word != "status") {
    throw UsageError("unknown action '" + word + "': say pause, resume or status");
  }
  // Status also goes through a writable connection, since change_pause takes one and reads the
  // pause inside its own transaction.
  lorvane::store::Connection con =
      open_for_writing(database_path(line, argv0, lorvane::EnvironmentSettings()));
  // The clock is cut to whole microseconds to match the store::Microseconds that change_pause
  // takes.
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  std::cout << pause_text(change_pause(con, action, now, pause_setter()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handlers go in before run_tool, so that an interrupt reaches it as Interrupted or through
  // interrupt_requested.
  lorvane::install_interrupt_handlers("lorvane-pause");
  return lorvane::ops::run_tool(
      "lorvane-pause", k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return pause(args, argv[0]); });
}
