// The sleep after a re-queue.
//
// LORVANE_RETRY_BACKOFF_SECONDS (decimal seconds, "5.0" when unset; an empty
// value is a bad value) is the sleep after every re-queue while
// LORVANE_RETRY_BACKOFF_MAX_SECONDS is unset or empty. When that one is set,
// the sleep grows: the first re-queue in a row sleeps the base, each further
// one twice the one before, up to the cap; an outcome other than a re-queue
// starts the row again. A cap below the base never shortens the base.
//
// `backoff_seconds(settings, in_row)` reads both settings now, base first;
// `in_row` counts this worker's re-queues in a row, this one included (1 for
// the first). A value that does not parse throws SettingError naming its
// setting; whether the result can be slept is the sleeper's question. Pure
// but for the reading; thread-safe as `settings` is.
#pragma once

#include <cstdint>

#include "worker/common/settings_source.hpp"

namespace lorvane {

[[nodiscard]] double backoff_seconds(const SettingsSource& settings, std::int64_t in_row);

// This worker's re-queues in a row, kept for the life of the process by the
// loop and told of each outcome by the per-asset sequence.
class RequeueRow {
 public:
  // A re-queue: the count with this one included.
  std::int64_t add_requeue() { return ++m_in_row; }
  // Any other outcome ("done", "failed") ends the row.
  void end() { m_in_row = 0; }
  [[nodiscard]] std::int64_t in_row() const { return m_in_row; }

 private:
  std::int64_t m_in_row = 0;
};

// The same rule on values already read; `cap` below 0 or NaN: no cap.
[[nodiscard]] double grown_backoff(double base, double cap, std::int64_t in_row);

}  // namespace lorvane
