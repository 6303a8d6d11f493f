// The passes: each opens a fresh connection, runs the job query, and either
// sleeps the poll interval (no job) or claims the asset and runs its
// sequence, recording its outcome. The claim holds only while the asset is
// as the job query read it and no other running worker holds it; a claim
// lost to another worker or to the host ends the pass without a line, and
// the next pass follows at once. The pass's connection is closed however
// the pass ends, and always before any sleep: the poll sleep and the
// back-off after a re-queue both come after the close.
//
// Several workers: before the job query the pass reads which assets the
// other running workers hold (their live-worker records, `presence`) and
// leaves them out; the claim transaction reads them again once it holds the
// write lock, so an asset claimed by another worker between the two never
// goes to both. The claim records the asset's claim (claim_records.hpp),
// naming this worker's live-worker file, and the sequence writes nothing of
// the asset once another claim has replaced it.
//
// `settings` is the process's settings source, read at every pass
// (LORVANE_RETRY_FAILED, LORVANE_PROCESSING_LEASE_SECONDS) and handed to the
// per-asset sequence with `embedder`, the process's caption embedder.
// `sleep` sleeps the poll interval and the back-off (`sleep_interruptible`
// in the program); it throws when the seconds cannot be slept.
//
// What passes keep of the library between them, so that a pass over an
// unchanged library reads next to nothing: the watch that tells whether
// anyone but this worker committed since the last pass
// (store/library_watch.hpp), and the job look-up's memory of the queue's
// ineligible leading runs (store/job_lookup.hpp), and the map of the host's
// search rows (store/search_rows.hpp). The job query is run
// again after a change, when a lease can have ended, or when the other
// workers' live-worker files name other assets; the pass's connection,
// its lines and its order are the same either way.
//
// `run_passes` never returns normally: it ends by throwing the failure that
// escaped a pass (a database failure outside the per-asset handler, a failure
// while recording an outcome, a bad back-off or poll value) or Interrupted.
// `presence` is rewritten before each claim, at a re-queue (before the
// back-off sleep), after the sleep and after each outcome; idle passes leave
// it alone.
#pragma once

#include <functional>

#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/main/retry_backoff.hpp"
#include "worker/main/startup.hpp"
#include "worker/main/worker_presence.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/job_lookup.hpp"
#include "worker/store/library_watch.hpp"
#include "worker/store/search_rows.hpp"

namespace lorvane {

// Sleeps `seconds`; throws when they cannot be slept.
using PassSleep = std::function<void(double seconds)>;

[[noreturn]] void run_passes(const Startup& startup, const SettingsSource& settings,
                             enrich::CaptionEmbedder& embedder, WorkerPresence& presence);

struct QueueMemory {
  explicit QueueMemory(const std::string& db_path) : watch(db_path) {}
  store::LibraryWatch watch;
  store::JobLookup lookup;
  store::SearchRows search_rows;
};

// One pass. Returns after the poll sleep (no job), after a lost claim, or
// once the asset's outcome is recorded, the connection closed and the
// back-off (after a re-queue) slept. `row` is the worker's row of re-queues,
// kept across passes; `memory`, when given, the passes' memory of the
// library (without it every pass runs the job query).
void run_pass(const Startup& startup, const SettingsSource& settings,
              enrich::CaptionEmbedder& embedder, WorkerPresence& presence, RequeueRow& row,
              const PassSleep& sleep, QueueMemory* memory = nullptr);

}  // namespace lorvane
