// The workers on a database, from their presence files
// (worker/main/presence_record.hpp): which run now, and which stopped
// without removing theirs.
//
// `read_workers(db_path)` lists the presence folder of `db_path` and, for
// each presence file, tries a shared, non-blocking flock: refused means its
// worker holds it and lives; granted means its worker stopped (the lock is
// dropped at once). It reads each record (twice alike, so a record being
// rewritten is read again); a file without a whole record (a worker starting)
// has no record. A file that vanishes meanwhile (a worker ending cleanly) is
// left out. Live workers come first, then by pid. No folder: no workers.
// Opens the files read-only and never writes, creates or removes anything;
// never fails (a file it cannot open is reported as unreadable).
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
  std::vector<SeenWorker> workers;
};

[[nodiscard]] WorkerRoll read_workers(const std::string& db_path);

}  // namespace lorvane::ops
