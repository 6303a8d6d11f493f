// This worker's presence file (presence_record.hpp): made at start-up,
// rewritten at each claim, at a re-queue (before the back-off sleep), after
// the sleep and after each outcome, removed at a clean end.
//
// `WorkerPresence(db_path, provider, clock, err)` creates the folder beside
// the database when it is missing, opens it without following a link
// (presence_folder.hpp) and only when it is this user's and not writable by
// every user, removes the files of workers that stopped (their lock can be
// taken; only regular files, never followed), creates this worker's file,
// takes its exclusive flock and writes the record (pid, start time,
// `provider`). When any of that fails, it writes one line on `err` saying
// why and that the worker runs on (a warning in the journal's terms), and
// every later write does nothing: the worker never stops for want of it.
// The line is written at once, or with RemarkWhen::database_opened at the
// first `database_opened()`, so that a start that fails before its database
// opens never says that the worker runs on; `err` must then outlive the
// object.
//
// `holding(asset_id)` rewrites the record naming the asset and the time of
// its claim; `backing_off(seconds, failure)` names none and records the
// back-off (one more re-queue in the run); `idle()` names none and ends the
// back-off; `reset_failures()` ends the run of re-queues (after a "done" or
// "failed" outcome; the next rewrite carries it). Each rewrite is one pwrite
// and one ftruncate, no fsync (the lock, not the text, tells whether the
// worker lives); a failed write is ignored. Nothing is done on idle passes.
//
// `held_elsewhere()` reads the folder (when it could be opened) and gives the
// assets that other running workers' records name, leaving this worker's
// own file out; it removes the files without a record of workers that
// stopped as it goes (presence_folder.hpp), so empty files left by workers
// killed at their start never pile up.
//
// `pausing()` records that the worker honours a pause from now on (claiming
// nothing), `resuming()` that it no longer does; each rewrites the record
// only when that changes, so idle passes under a pause write nothing.
// `paused()` tells whether it does. `instance` (LORVANE_WORKER_NAME) goes
// into the record as given.
//
// `database_opened()` is told once each pass has opened the database.
// The destructor removes the file and then drops the lock; a folder that
// this worker made is removed too (when empty) if the database never
// opened, so a start that fails leaves nothing behind.
//
// `clock` gives the time in seconds since the Unix epoch. Owns its file and
// folder descriptors; not copyable or movable; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "worker/main/presence_record.hpp"

namespace lorvane {

using EpochClock = std::function<std::int64_t()>;

// When the line saying why the worker cannot be seen is written.
enum class RemarkWhen { at_once, database_opened };

// The system clock in whole seconds.
[[nodiscard]] std::int64_t epoch_seconds_now();

class WorkerPresence {
 public:
  WorkerPresence(const std::string& db_path, std::string provider, EpochClock clock,
                 std::ostream& err, std::string instance = {},
                 RemarkWhen remark_when = RemarkWhen::at_once);
  WorkerPresence(const WorkerPresence&) = delete;
  WorkerPresence& operator=(const WorkerPresence&) = delete;
  ~WorkerPresence();

  void holding(const std::string& asset_id);
  void backing_off(double seconds, const std::string& failure);
  void idle();
  void reset_failures();
  void pausing();
  void resuming();
  [[nodiscard]] bool paused() const { return m_record.paused_since > 0; }
  void database_opened();

  [[nodiscard]] std::vector<std::string> held_elsewhere() const;

  // What the worker did since it started, written with the record at the
  // next `holding` or `idle` (never on its own). Counted even when the
  // file could not be made.
  [[nodiscard]] WorkerCounts& counts() { return m_record.counts; }

  // Whether the file is made and locked.
  [[nodiscard]] bool active() const { return m_fd >= 0; }
  // The file's path; empty when not active.
  [[nodiscard]] const std::string& file() const { return m_file; }
  // The file's name in its folder, which claim records name; empty when not
  // active.
  [[nodiscard]] const std::string& name() const { return m_name; }
  [[nodiscard]] const PresenceRecord& record() const { return m_record; }

 private:
  void write_record();
  // Writes the line saying why the worker cannot be seen, once.
  void write_remark();

  EpochClock m_clock;
  PresenceRecord m_record;
  std::string m_dir;
  std::string m_file;
  std::string m_name;
  int m_dir_fd = -1;
  int m_fd = -1;
  bool m_made_dir = false;
  bool m_database_opened = false;
  std::ostream& m_err;
  std::string m_remark;  // the line not yet written
};

}  // namespace lorvane
