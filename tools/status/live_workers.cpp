/*
 * Reads the presence folder of a database into a WorkerRoll, one SeenWorker per presence file,
 * sorted. held_assets only reads such a roll, taking the asset ids that live records name.
 */
#include "tools/status/live_workers.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "worker/main/presence_folder.hpp"

namespace lorvane::ops {

namespace {

// A file without a record counts as pid 0, so it sorts ahead of recorded workers of the same
// liveness.
std::int64_t pid_of(const SeenWorker& w) { return w.record ? w.record->pid : 0; }

}  // namespace

WorkerRoll read_workers(const std::string& db_path) {
  WorkerRoll roll;
  if (db_path.empty()) {
    return roll;
  }
  roll.folder = presence_dir(db_path);
  std::string why;
  const int dir_fd = open_presence_folder(roll.folder, Owner::any, why);
  if (dir_fd < 0) {
    // Only a missing folder (ENOENT) counts as absent; any other failure keeps the reason in
    // folder_problem.
    roll.folder_exists = errno != ENOENT;
    if (roll.folder_exists) {
      roll.folder_problem = why;
    }
    return roll;
  }
  roll.folder_exists = true;
  for (PresenceFile& file : read_presence_files(dir_fd)) {
    SeenWorker seen;
    seen.file = roll.folder + "/" + file.name;
    seen.live = file.live;
    seen.readable = file.readable;
    seen.record = std::move(file.record);
    roll.workers.push_back(std::move(seen));
  }
  ::close(dir_fd);
  std::sort(roll.workers.begin(), roll.workers.end(), [](const SeenWorker& a, const SeenWorker& b) {
    if (a.live != b.live) {
      return a.live;
    }
    if (pid_of(a) != pid_of(b)) {
      return pid_of(a) < pid_of(b);
    }
    return a.file < b.file;
  });
  return roll;
}

std::vector<std::string> held_assets(const WorkerRoll& roll) {
  std::vector<std::string> held;
  for (const SeenWorker& w : roll.workers) {
    if (w.live && w.record && !w.record->asset_id.empty()) {
      held.push_back(w.record->asset_id);
    }
  }
  return held;
}

}  // namespace lorvane::ops
