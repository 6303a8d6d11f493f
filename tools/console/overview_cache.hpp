// The console's overview, read again only when what it shows can have
// changed, so that a page refreshed every few seconds over an unchanged
// library costs no query of the library's tables.
//
// `OverviewCache(db_path)` keeps one read-only connection to the file for
// watching: `PRAGMA data_version` on it moves whenever another connection
// commits. `overview(settings, now)` reads the live-worker files each time
// (a few small files; the workers shown are always the current ones) and
// returns the overview read before when all of these still hold:
// - no commit since (the same data_version, the same file, and a WAL file
//   beside it then and now or neither: a connection opened while there was
//   none reads the file as immutable and is opened again once there is);
// - the running workers hold the same assets (they decide eligibility);
// - the same hour (the plot's last bar) and at most k_overview_kept_seconds
//   since the read (the last hour's count, a lease's end and the hours
//   move with the clock alone);
// otherwise it reads the overview anew (read_overview) on a fresh
// connection. A kept overview's oldest eligible asset has waited the time
// since its read longer. Failures of a read propagate as read_overview's
// (OpsError, SQLite::Exception) and keep nothing. Thread-safe: one read at
// a time, the other callers waiting for its result.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/console/overview.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::console {

inline constexpr std::int64_t k_overview_kept_seconds = 60;

class OverviewCache {
 public:
  explicit OverviewCache(std::string db_path);
  ~OverviewCache();
  OverviewCache(const OverviewCache&) = delete;
  OverviewCache& operator=(const OverviewCache&) = delete;

  [[nodiscard]] Overview overview(const SettingsSource& settings, std::int64_t now);

  // How many times the overview was read from the database (a test's and
  // a benchmark's view of the cache).
  [[nodiscard]] std::int64_t reads() const;

 private:
  struct Watch;
  struct Key {
    std::int64_t data_version = 0;
    std::string file;  // device, inode and whether a WAL file is beside it
    std::vector<std::string> held;
    std::int64_t hour = 0;
    bool operator==(const Key&) const = default;
  };

  std::optional<Key> current_key(const std::vector<std::string>& held, std::int64_t now);

  const std::string m_db_path;
  mutable std::mutex m_mutex;
  std::unique_ptr<Watch> m_watch;
  std::optional<Key> m_key;
  std::optional<Overview> m_overview;
  std::int64_t m_read_at = 0;
  std::int64_t m_reads = 0;
};

}  // namespace lorvane::console
