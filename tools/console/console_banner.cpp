/*
 * Turns a queue status into the banner lines shown above every page: the pause line first, then
 * the outage line. Empty lines are left out, because they mean the condition does not hold.
 * read_banners reads only the pause row and the workers, and queue_moves says whether the queue is
 * actually progressing.
 */
#include "tools/console/console_banner.hpp"

#include "tools/common/readonly_database.hpp"
#include "tools/status/live_workers.hpp"
#include "tools/status/queue_status.hpp"
#include "tools/status/worker_report.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

std::vector<std::string> console_banners(const ops::QueueStatus& status) {
  std::vector<std::string> out;
  for (const std::string& line : {ops::pause_line(status), ops::outage_line(status)}) {
    if (!line.empty()) {
      out.push_back(trim(line));
    }
  }
  return out;
}

std::vector<std::string> read_banners(const std::string& db_path, std::int64_t now) {
  ops::QueueStatus status;
  try {
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(db_path);
    status.pause = ops::read_pause(db);
  } catch (const std::exception&) {
    return {};
  }
  status.workers = ops::read_workers(db_path);
  status.read_at = now;
  return console_banners(status);
}

bool queue_moves(const ops::QueueStatus& status) {
  // Paused, or in an outage, the queue is not moving; otherwise it needs at least one live worker.
  if (status.pause || !ops::outage_line(status).empty()) {
    return false;
  }
  for (const ops::SeenWorker& w : status.workers.workers) {
    if (w.live) {
      return true;
    }
  }
  return false;
}

}  // namespace lorvane::console
