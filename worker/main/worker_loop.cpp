#include "worker/main/worker_loop.hpp"

#include "worker/common/interrupt.hpp"
#include "worker/main/asset_sequence.hpp"
#include "worker/common/log.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane {

void run_pass(const Startup& startup, enrich::CaptionEmbedder& embedder) {
  store::Connection con = store::connect(startup.db_path);
  std::optional<store::Job> job = store::fetch_next_job(con);
  if (!job) {
    con.close();
    sleep_interruptible(startup.poll_seconds);
    return;
  }
  const std::string asset_id = job->asset_id.value_or("");
  log_line("processing asset=" + asset_id + " file=" + job->original_name.value_or("None"));
  con.execute("BEGIN");
  store::set_status(con, asset_id, "processing");
  con.execute("COMMIT");
  process_asset(con, *job, *startup.provider, embedder);
}

void run_passes(const Startup& startup, enrich::CaptionEmbedder& embedder) {
  while (true) {
    throw_if_interrupted();
    run_pass(startup, embedder);
  }
}

}  // namespace lorvane
