/*
 * Runs the missing-embedding backfill on a background thread and tracks it in a shared
 * ReembedProgress guarded by m_mutex. start resets the progress and launches run, the backfill's
 * callback updates done and total, and run publishes the outcome at the end. progress returns a
 * copy under the same lock.
 */
#include "tools/console/reembed_job.hpp"

#include <chrono>
#include <exception>

#include "tools/common/writable_database.hpp"
#include "tools/reembed/embedding_backfill.hpp"
#include "tools/reembed/reembed_report.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"
#include "worker/store/connection.hpp"

namespace lorvane::console {

ReembedJob::ReembedJob(std::string db_path, const SettingsSource& settings)
    : m_db_path(std::move(db_path)), m_settings(settings) {}

// Joining keeps the thread from outliving the members that run() uses.
ReembedJob::~ReembedJob() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

ReembedJob::Start ReembedJob::start() {
  const std::lock_guard lock(m_mutex);
  if (m_progress.running) {
    return Start::already_running;
  }
  // A finished run's thread stays joinable until joined. Assigning a new std::thread over a
  // joinable one would call std::terminate.
  if (m_thread.joinable()) {
    m_thread.join();
  }
  // The reset happens under the lock before the thread starts, so progress() right after start()
  // already reports running with zero counts.
  m_progress.running = true;
  m_progress.done = 0;
  m_progress.total = 0;
  m_progress.outcome.clear();
  m_progress.failed = false;
  m_progress.model = enrich::embedding_model_name(m_settings);
  m_thread = std::thread([this] { run(); });
  return Start::started;
}

ReembedProgress ReembedJob::progress() {
  const std::lock_guard lock(m_mutex);
  return m_progress;
}

void ReembedJob::run() {
  std::string outcome;
  bool failed = false;
  try {
    ops::ReembedRun run;
    run.model_name = enrich::embedding_model_name(m_settings);
    run.scope = ops::BackfillScope::missing;
    store::Connection con = ops::open_for_writing(m_db_path);
    const auto model = enrich::load_embedding_model(run.model_name, m_settings);
    run.dim = static_cast<std::int64_t>(model->dimension());
    ops::make_worker_tables(con);
    const auto start = std::chrono::steady_clock::now();
    const ops::BackfillCounts counts = ops::backfill_embeddings(
        con, run.model_name,
        [&](const std::vector<std::string>& captions) {
          return enrich::embed_captions(*model, run.model_name, captions);
        },
        ops::BackfillOptions{},
        [&](std::int64_t done, std::int64_t total) {
          const std::lock_guard lock(m_mutex);
          m_progress.done = done;
          m_progress.total = total;
        });
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome = ops::reembed_text(counts, run);
    // A backfill that finishes is still marked failed when any caption failed.
    failed = !counts.failures.empty();
  } catch (const std::exception& e) {
    outcome = std::string("re-embedding stopped: ") + e.what();
    failed = true;
  } catch (...) {
    outcome = "re-embedding stopped by the interrupt";
    failed = true;
  }
  // All final fields are set under one lock, so a reader never sees running false with the
  // previous run's outcome.
  const std::lock_guard lock(m_mutex);
  m_progress.running = false;
  m_progress.ran = true;
  m_progress.outcome = outcome;
  m_progress.failed = failed;
}

}  // namespace lorvane::console
