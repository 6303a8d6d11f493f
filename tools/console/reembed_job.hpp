// The console's re-embedding of the missing: lorvane-reembed's work
// (embedding_backfill.hpp, scope "missing") run on a thread of its own,
// one run at a time, with its progress for the page.
//
// `start()` begins a run unless one is running (then it says so and
// changes nothing). The run opens the database for writing as
// lorvane-reembed does, loads the model LORVANE_EMBEDDING_MODEL names from
// `settings`, and writes in short batches; its end is the text
// lorvane-reembed prints (reembed_report.hpp), or the failure that stopped
// it. An interrupt of the process stops it after the batch in hand.
// `progress()` is a copy of the state. The destructor waits for a run to
// end. Thread-safe; `settings` must outlive the job.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "worker/common/settings_source.hpp"

namespace lorvane::console {

struct ReembedProgress {
  bool running = false;
  bool ran = false;  // a run has ended since the console started
  std::string model;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::string outcome;  // how the last run ended
  bool failed = false;
};

class ReembedJob {
 public:
  ReembedJob(std::string db_path, const SettingsSource& settings);
  ReembedJob(const ReembedJob&) = delete;
  ReembedJob& operator=(const ReembedJob&) = delete;
  ~ReembedJob();

  enum class Start { started, already_running };
  [[nodiscard]] Start start();
  [[nodiscard]] ReembedProgress progress();

 private:
  void run();

  std::string m_db_path;
  const SettingsSource& m_settings;
  std::mutex m_mutex;
  ReembedProgress m_progress;
  std::thread m_thread;
};

}  // namespace lorvane::console
