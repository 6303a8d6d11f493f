#include "worker/main/worker_loop.hpp"

#include <filesystem>
#include <system_error>

#include "worker/common/interrupt.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/main/fatal_step.hpp"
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
    at_step(setting_step("the poll sleep", "LORVANE_POLL_SECONDS=" + format_json_double(startup.poll_seconds)),
            [&] { sleep_interruptible(startup.poll_seconds); });
    return;
  }
  const std::string asset_id = job->asset_id.value_or("");
  log_line("processing asset=" + asset_id + " file=" + job->original_name.value_or("None"));
  at_step(database_step("claiming asset " + asset_id, path), [&] { claim(con, asset_id); });
  at_step(database_step("recording the outcome of asset " + asset_id, path),
          [&] { process_asset(con, *job, *startup.provider, settings, &sleep_interruptible); });
}

void run_passes(const Startup& startup, const SettingsSource& settings) {
  while (true) {
    throw_if_interrupted();
    run_pass(startup, settings);
  }
}

}  // namespace lorvane
