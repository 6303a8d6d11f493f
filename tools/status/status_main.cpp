// lorvane-status: the worker's queue at a glance, read-only.
#include <iostream>
#include <optional>

#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/page_file.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/tool_main.hpp"
#include "tools/status/failure_log.hpp"
#include "tools/status/prometheus_text.hpp"
#include "tools/status/queue_status.hpp"
#include "tools/status/status_report.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/main/worker_presence.hpp"

namespace {

// Printed by run_tool for usage errors. Its default of 10 for --failures matches the count taken
// below.
const char* const k_usage =
    "usage: lorvane-status [--json | --prometheus] [--output FILE] [--failures N] [--log "
    "WORKER_LOG]\n"
    "                      [--db PATH]\n"
    "  Counts the assets by status (and the done ones without tags), shows the\n"
    "  workers running on the database and which asset each holds, whether each\n"
    "  processing asset is held by a running worker or was left by one that\n"
    "  stopped, the oldest eligible asset and how long it has waited, and the most\n"
    "  recently failed assets with their model label and reason, and the assets\n"
    "  re-queued after a passing failure that wait again.\n"
    "  --json          one JSON object instead of text\n"
    "  --prometheus    the Prometheus text format: assets by status, the oldest\n"
    "                  eligible asset's wait, the workers and each running\n"
    "                  worker's counts since its start, labelled by its name\n"
    "                  (LORVANE_WORKER_NAME, else the host's); a database that\n"
    "                  cannot be read gives lorvane_up 0 (and exit status 1)\n"
    "  --output FILE   write FILE whole (a temporary file renamed over it, as\n"
    "                  node_exporter's textfile collector needs) instead of\n"
    "                  standard output\n"
    "  --failures N    list at most N failed assets (default 10)\n"
    "  --log FILE      take the reasons the database lacks (failures from before the\n"
    "                  worker recorded them) from the worker's log; \"-\" reads\n"
    "                  standard input (journalctl -u lorvane-worker | ...)\n"
    "  --db PATH       the database (default: LORVANE_DB_PATH, else\n"
    "                  data/lorvane.sqlite3 under the repository root)\n";

// The steps are: parse the options, open the database read-only and read the status, attach log
// reasons, then render one of three formats to a file or standard output. It returns 0; every
// failure leaves as an exception for run_tool.
int status(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  const CommandLine line(args, {"--json", "--prometheus"},
                         {"--failures", "--log", "--db", "--output"});
  // Only options are accepted; the first stray word is reported.
  if (!line.words().empty()) {
    throw UsageError("unexpected argument: " + line.words().front());
  }
  // The two machine formats cannot be combined, so asking for both is refused before the database
  // is opened.
  if (line.has("--json") && line.has("--prometheus")) {
    throw UsageError("--json and --prometheus: choose one");
  }
  // --failures defaults to 10, the number of failed assets listed.
  const std::int64_t limit = line.count("--failures", 10, 0);
  const lorvane::EnvironmentSettings settings;
  // argv0 is passed on because the default database path is found from the program's own location.
  const std::string db_path = database_path(line, argv0, settings);
  // Kept in an optional because the status is read inside the try block but used after it.
  std::optional<QueueStatus> read;
  try {
    ReadOnlyDatabase db = ReadOnlyDatabase::open(db_path);
    // The current time is taken once here, and read_status uses it as read_at for every age and
    // same-day test.
    read = read_status(db, limit, settings, lorvane::epoch_seconds_now());
  } catch (const std::exception&) {
    // A scraper still gets the figures' age and lorvane_up 0, and a textfile
    // no longer shows the last good figures as current.
    if (line.has("--prometheus")) {
      // The error text carries a fresh time, and --output replaces the file whole, so a scrape
      // during an outage sees lorvane_up 0 and no stale figures.
      const std::string text = prometheus_error_text(lorvane::epoch_seconds_now());
      if (auto output = line.value("--output")) {
        write_file_whole(*output, text);
      } else {
        std::cout << text << std::flush;
      }
    }
    // Rethrown in every format, so run_tool still reports the failure and sets the exit status
    // after any Prometheus text is written.
    throw;
  }
  // Always holds a value here, because any exception in the try block is rethrown.
  QueueStatus& queue = *read;
  // Reasons are attached before rendering, so all three formats show them; only listed failures
  // that lack one are affected.
  if (auto log = line.value("--log")) {
    attach_failure_reasons(*log, queue.recent_failures);
  }
  // --prometheus is checked first, but both flags together were already refused.
  const std::string text = line.has("--prometheus") ? prometheus_text(queue)
                           : line.has("--json")     ? status_json(queue)
                                                    : status_text(queue);
  if (auto output = line.value("--output")) {
    write_file_whole(*output, text);
  } else {
    std::cout << text;
  }
  return 0;
}

}  // namespace

// argv[0] is captured for database_path, while run_tool gets the tool name, the usage text and the
// arguments.
int main(int argc, char** argv) {
  return lorvane::ops::run_tool(
      "lorvane-status", k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return status(args, argv[0]); });
}
