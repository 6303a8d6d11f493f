#include "tools/console/overview.hpp"

#include <exception>
#include <thread>

#include "tools/common/readonly_database.hpp"
#include "tools/reembed/embedding_backfill.hpp"
#include "worker/enrich/caption_embedding.hpp"

namespace lorvane::console {

namespace {

constexpr double k_seconds_per_hour = 3600.0;

}  // namespace

Overview read_overview(ops::ReadOnlyDatabase& db, const SettingsSource& settings,
                       std::int64_t now) {
  Overview out;
  out.embedding_model = enrich::embedding_model_name(settings);
  // The plot's hours and the embedding count on a second read-only
  // connection, on a thread of their own, while this one reads the queue:
  // the two halves take about as long, so with a core free the overview
  // takes about half the time. Each statement reads its own snapshot either
  // way.
  Overview side;
  std::exception_ptr side_failure;
  std::thread other([&] {
    try {
      ops::ReadOnlyDatabase second = ops::ReadOnlyDatabase::open(db.path());
      ops::HourlyOutcomes hourly = ops::count_hourly_outcomes(second, now, k_plotted_hours);
      side.hours = std::move(hourly.hours);
      side.done_last_hour = hourly.done_last_hour;
      if (second.has_worker_tables() && !out.embedding_model.empty()) {
        const ops::CandidateCount missing = ops::count_candidates_for_overview(
            second, ops::BackfillScope::missing, out.embedding_model);
        side.without_embedding = missing.count;
        side.without_embedding_estimated = missing.estimated;
      }
    } catch (...) {
      side_failure = std::current_exception();
    }
  });
  try {
    out.queue = ops::read_status(db, 0, settings, now);
  } catch (...) {
    other.join();
    throw;  // the queue's failure (no host tables) is the one told
  }
  other.join();
  if (side_failure) {
    std::rethrow_exception(side_failure);
  }
  out.hours = std::move(side.hours);
  out.done_last_hour = side.done_last_hour;
  if (out.queue.worker_tables) {
    out.without_embedding = side.without_embedding;
    out.without_embedding_estimated = side.without_embedding_estimated;
  }
  if (out.done_last_hour > 0) {
    out.seconds_left = static_cast<double>(out.queue.eligible) * k_seconds_per_hour /
                       static_cast<double>(out.done_last_hour);
  }
  return out;
}

}  // namespace lorvane::console
