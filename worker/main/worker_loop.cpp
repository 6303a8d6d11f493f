#include "worker/main/worker_loop.hpp"

#include "worker/common/interrupt.hpp"
#include "worker/common/log.hpp"
#include "worker/main/asset_sequence.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane {

namespace {

void claim(store::Connection& con, const std::string& asset_id) {
  store::Transaction transaction(con);
  store::set_status(con, asset_id, store::AssetStatus::processing);
  transaction.commit();
}

}  // namespace

void run_pass(const Startup& startup, const SettingsSource& settings) {
  store::Connection con = store::connect(startup.db_path);
  std::optional<store::Job> job = store::fetch_next_job(con, store::read_eligibility(settings));
  if (!job) {
    con.close();
    sleep_interruptible(startup.poll_seconds);
    return;
  }
  const std::string asset_id = job->asset_id.value_or("");
  log_line("processing asset=" + asset_id + " file=" + job->original_name.value_or("None"));
  claim(con, asset_id);
  process_asset(con, *job, *startup.provider, settings, &sleep_interruptible);
}

void run_passes(const Startup& startup, const SettingsSource& settings) {
  while (true) {
    throw_if_interrupted();
    run_pass(startup, settings);
  }
}

}  // namespace lorvane
