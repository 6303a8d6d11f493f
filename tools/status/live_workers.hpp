// The workers on a database, from their presence files
// (worker/main/presence_record.hpp): which run now, and which stopped
// without removing theirs.
//
// `read_workers(db_path)` opens the presence folder of `db_path` without
// following a link and reads its files as the worker does
// (worker/main/presence_folder.hpp: never followed, never blocking, only
// regular files of a sane size, every read bounded): for each, whether its
// lock is held (its worker lives) and its record. A file without a whole
// record (a worker starting) has no record; one that is not a sane file is
// reported unreadable; one that vanishes meanwhile (a worker ending cleanly)
// is left out. Live workers come first, then by pid. No folder: no workers;
// a folder that is a link or not a folder: no workers and `folder_problem`
// says why. Opens the files read-only and never writes, creates or removes
// anything; never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "worker/main/presence_record.hpp"

namespace lorvane::ops {

struct SeenWorker {
  std::string file;
  bool live = false;
  bool readable = true;
  std::optional<PresenceRecord> record;
};

struct WorkerRoll {
  std::string folder;
  bool folder_exists = false;
  std::string folder_problem;  // why the folder was not read, when it exists
  std::vector<SeenWorker> workers;
};

[[nodiscard]] WorkerRoll read_workers(const std::string& db_path);

// The assets that the live workers' records name.
[[nodiscard]] std::vector<std::string> held_assets(const WorkerRoll& roll);

}  // namespace lorvane::ops
