// The passes: each opens a fresh connection, runs the job query, and either
// sleeps the poll interval (no job) or claims the asset and runs its
// sequence, recording its outcome. The claim holds only while the asset is
// as the job query read it; a claim lost to another worker or to the host
// ends the pass without a line, and the next pass follows at once. The
// pass's connection is closed however the pass ends, and never held while
// sleeping.
//
// `settings` is the process's settings source, read at every pass
// (LORVANE_RETRY_FAILED, LORVANE_PROCESSING_LEASE_SECONDS) and handed to the per-asset sequence with
// `embedder`, the process's caption embedder.
//
// `run_passes` never returns normally: it ends by throwing the failure that
// escaped a pass (a database failure outside the per-asset handler, a failure
// while recording an outcome, a bad back-off or poll value) or Interrupted.
// `presence` is told of each claimed asset before its claim and after its
// outcome; idle passes leave it alone.
#pragma once

#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/main/retry_backoff.hpp"
#include "worker/main/startup.hpp"
#include "worker/main/worker_presence.hpp"
#include "worker/store/connection.hpp"

namespace lorvane {

[[noreturn]] void run_passes(const Startup& startup, const SettingsSource& settings,
                             enrich::CaptionEmbedder& embedder, WorkerPresence& presence);

// One pass. Returns after the poll sleep (no job), after a lost claim, or
// once the asset's outcome is recorded and the connection closed.
// `row` is the worker's row of re-queues, kept across passes.
void run_pass(const Startup& startup, const SettingsSource& settings, enrich::CaptionEmbedder& embedder,
              WorkerPresence& presence, RequeueRow& row);

}  // namespace lorvane
