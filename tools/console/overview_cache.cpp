#include "tools/console/overview_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tools/common/readonly_database.hpp"
#include "tools/status/live_workers.hpp"

namespace lorvane::console {

namespace {

constexpr std::int64_t k_hour = 3600;

// The file as the watching connection sees it: which file the path names
// and whether a WAL file lies beside it.
std::string file_state(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return "";
  }
  std::error_code ec;
  const bool wal = std::filesystem::exists(path + "-wal", ec);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + (wal ? ":wal" : ":");
}

}  // namespace

// The connection kept for watching, with the file state it was opened on.
struct OverviewCache::Watch {
  ops::ReadOnlyDatabase db;
  std::string file;
};

OverviewCache::OverviewCache(std::string db_path) : m_db_path(std::move(db_path)) {}

OverviewCache::~OverviewCache() = default;

std::int64_t OverviewCache::reads() const {
  std::lock_guard lock(m_mutex);
  return m_reads;
}

std::optional<OverviewCache::Key> OverviewCache::current_key(const std::vector<std::string>& held,
                                                             std::int64_t now) {
  Key key;
  key.file = file_state(m_db_path);
  if (key.file.empty()) {
    m_watch.reset();
    return std::nullopt;
  }
  if (!m_watch || m_watch->file != key.file) {
    m_watch.reset();
    m_watch = std::make_unique<Watch>(Watch{ops::ReadOnlyDatabase::open(m_db_path), key.file});
  }
  key.data_version = m_watch->db.data_version();
  key.held = held;
  std::sort(key.held.begin(), key.held.end());
  key.hour = now - now % k_hour;
  return key;
}

Overview OverviewCache::overview(const SettingsSource& settings, std::int64_t now) {
  std::lock_guard lock(m_mutex);
  ops::WorkerRoll workers = ops::read_workers(m_db_path);
  std::optional<Key> key;
  try {
    key = current_key(ops::held_assets(workers), now);
  } catch (const std::exception&) {
    // The read below tells what is wrong with the file.
    m_watch.reset();
  }
  if (key && m_key && *key == *m_key && m_overview && now >= m_read_at &&
      now - m_read_at <= k_overview_kept_seconds) {
    Overview kept = *m_overview;
    if (kept.queue.oldest_eligible && kept.queue.oldest_eligible->waited_seconds) {
      *kept.queue.oldest_eligible->waited_seconds += static_cast<double>(now - m_read_at);
    }
    kept.queue.workers = std::move(workers);
    kept.queue.read_at = now;
    return kept;
  }
  m_key.reset();
  m_overview.reset();
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(m_db_path);
  Overview fresh = read_overview(db, settings, now);
  ++m_reads;
  // Kept under the workers the read itself saw, which decided its
  // eligibility; the next call compares them with its own.
  if (key) {
    key->held = ops::held_assets(fresh.queue.workers);
    std::sort(key->held.begin(), key->held.end());
    m_key = key;
    m_overview = fresh;
    m_read_at = now;
  }
  return fresh;
}

}  // namespace lorvane::console
