#include "tools/console/overview.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <ctime>

#include "tools/reembed/embedding_backfill.hpp"
#include "tools/common/readonly_database.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/store/asset_status.hpp"

namespace lorvane::console {

namespace {

constexpr std::int64_t k_hour = 3600;

// Both time forms of the store ("2026-12-17T05:00:00.5Z", "2026-12-17
// 05:00:00") compare as texts once the space is a "T".
const char* const k_stamp = "replace(updated_at, ' ', 'T')";

void count_hours(SQLite::Database& db, std::int64_t now, Overview& out) {
  const std::int64_t current = now - now % k_hour;
  const std::int64_t first = current - (k_plotted_hours - 1) * k_hour;
  for (int i = 0; i < k_plotted_hours; ++i) {
    out.hours.push_back({first + i * k_hour, 0, 0});
  }
  SQLite::Statement query(db, std::string("SELECT status, substr(") + k_stamp +
                                  ", 1, 13) AS hour, count(*) FROM asset_ai"
                                  " WHERE status IN (?1, ?2) AND " + k_stamp +
                                  " >= ?3 GROUP BY status, hour");
  query.bind(1, std::string(store::status_text(store::AssetStatus::done)));
  query.bind(2, std::string(store::status_text(store::AssetStatus::failed)));
  query.bind(3, iso_time(first).substr(0, 13));
  while (query.executeStep()) {
    const std::string status = query.getColumn(0).getString();
    const std::string hour = query.getColumn(1).getString();
    for (HourCount& h : out.hours) {
      if (iso_time(h.start).substr(0, 13) == hour) {
        (status == store::status_text(store::AssetStatus::done) ? h.done : h.failed) +=
            query.getColumn(2).getInt64();
        break;
      }
    }
  }
}

std::int64_t count_done_since(SQLite::Database& db, std::int64_t since) {
  SQLite::Statement query(db, std::string("SELECT count(*) FROM asset_ai WHERE status = ?1 AND ") +
                                  k_stamp + " >= ?2");
  query.bind(1, std::string(store::status_text(store::AssetStatus::done)));
  query.bind(2, iso_time(since));
  query.executeStep();
  return query.getColumn(0).getInt64();
}

}  // namespace

std::string iso_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Overview read_overview(ops::ReadOnlyDatabase& db, const SettingsSource& settings,
                       std::int64_t now) {
  Overview out;
  out.queue = ops::read_status(db, 0, settings, now);
  count_hours(db.db(), now, out);
  out.done_last_hour = count_done_since(db.db(), now - k_hour);
  if (out.done_last_hour > 0) {
    out.seconds_left = static_cast<double>(out.queue.eligible) * k_hour /
                       static_cast<double>(out.done_last_hour);
  }
  out.embedding_model = enrich::embedding_model_name(settings);
  if (out.queue.worker_tables) {
    out.without_embedding =
        ops::count_candidates(db.db(), ops::BackfillScope::missing, out.embedding_model);
  }
  return out;
}

}  // namespace lorvane::console
