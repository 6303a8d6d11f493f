// This worker's presence file (presence_record.hpp): made at start-up,
// rewritten at each claim and after each outcome, removed at a clean end.
//
// `WorkerPresence(db_path, provider, clock, err)` creates the folder beside
// the database when it is missing, removes the files of workers that stopped
// (their lock can be taken), creates this worker's file, takes its exclusive
// flock and writes the record (pid, start time, `provider`). When any of that
// fails, it writes one line on `err` saying why and that the worker runs on,
// and every later call does nothing: the worker never stops for want of it.
//
// `holding(asset_id)` rewrites the record naming the asset and the time of
// its claim; `idle()` rewrites it naming none. Each is one pwrite and one
// ftruncate, no fsync (the lock, not the text, tells whether the worker
// lives); a failed write is ignored. Nothing is done on idle passes. The
// destructor removes the file and then drops the lock.
//
// `clock` gives the time in seconds since the Unix epoch. Owns its file
// descriptor; not copyable or movable; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "worker/main/presence_record.hpp"

namespace lorvane {

using EpochClock = std::function<std::int64_t()>;

// The system clock in whole seconds.
[[nodiscard]] std::int64_t epoch_seconds_now();

class WorkerPresence {
 public:
  WorkerPresence(const std::string& db_path, std::string provider, EpochClock clock, std::ostream& err);
  WorkerPresence(const WorkerPresence&) = delete;
  WorkerPresence& operator=(const WorkerPresence&) = delete;
  ~WorkerPresence();

  void holding(const std::string& asset_id);
  void idle();

  // What the worker did since it started, written with the record at the
  // next `holding` or `idle` (never on its own). Counted even when the
  // file could not be made.
  [[nodiscard]] WorkerCounts& counts() { return m_record.counts; }

  // Whether the file is made and locked.
  [[nodiscard]] bool active() const { return m_fd >= 0; }
  // The file's path; empty when not active.
  [[nodiscard]] const std::string& file() const { return m_file; }

 private:
  void write_record();

  EpochClock m_clock;
  PresenceRecord m_record;
  std::string m_file;
  int m_fd = -1;
};

}  // namespace lorvane
