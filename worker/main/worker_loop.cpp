#include "worker/main/worker_loop.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "worker/common/interrupt.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/main/fatal_step.hpp"
#include "worker/common/log.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/main/asset_sequence.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane {

namespace {

void log_processing(const store::Job& job) {
  log_line("processing asset=" + job.asset_id + " file=" + job.original_name.value_or("None"));
}

// The claim transaction. Another worker or the host may have changed the
// asset since the job query: then the claim changes nothing, nothing is
// printed, and the result is false. Otherwise the processing line is the
// asset's first line, printed once the claim has taken the row and before
// it commits; a claim that fails is preceded by it too, so that one worker
// alone prints exactly what it printed when it claimed unconditionally.
bool claim(store::Connection& con, const store::Job& job) {
  std::optional<store::Transaction> transaction;
  bool claimed = false;
  try {
    transaction.emplace(con);
    claimed = store::claim_job(con, job);
  } catch (...) {
    log_processing(job);
    throw;
  }
  if (!claimed) {
    return false;  // the transaction changed nothing and is rolled back
  }
  log_processing(job);
  transaction->commit();
  return true;
}

}  // namespace

void run_pass(const Startup& startup, const SettingsSource& settings, enrich::CaptionEmbedder& embedder,
              WorkerPresence& presence, RequeueRow& row) {
  const std::string& path = startup.db_path;
  // Opening creates a missing file; a fatal message says so when it did.
  std::error_code ec;
  const bool created = !path.empty() && !std::filesystem::exists(path, ec);
  store::Connection con =
      at_step(database_step("opening the database", path), [&] { return store::connect(path); });
  std::optional<store::Job> job = at_step(database_step("the job query", path, created), [&] {
    return store::fetch_next_job(con, store::read_eligibility(settings));
  });
  if (!job) {
    con.close();
    at_step(setting_step("the poll sleep", std::string(setting::k_poll_seconds.name) + "=" +
                                               format_json_double(startup.poll_seconds)),
            [&] { sleep_interruptible(startup.poll_seconds); });
    return;
  }
  const std::string asset_id = job->asset_id;
  // A lost claim ends the pass; the next pass follows at once.
  presence.holding(asset_id);
  if (at_step(database_step("claiming asset " + asset_id, path), [&] { return claim(con, *job); })) {
    at_step(database_step("recording the outcome of asset " + asset_id, path),
            [&] { process_asset(con, *job, *startup.provider, settings, embedder, &sleep_interruptible, &row); });
  }
  presence.idle();
}

void run_passes(const Startup& startup, const SettingsSource& settings, enrich::CaptionEmbedder& embedder,
                WorkerPresence& presence) {
  RequeueRow row;
  while (true) {
    throw_if_interrupted();
    run_pass(startup, settings, embedder, presence, row);
  }
}

}  // namespace lorvane
