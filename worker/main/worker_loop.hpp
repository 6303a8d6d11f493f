// The passes: each opens a fresh connection, runs the job query, and either
// sleeps the poll interval (no job) or claims the asset and runs its
// sequence, recording its outcome. The pass's connection is closed however
// the pass ends, and never held while sleeping.
//
// `settings` is the process's settings source, read at every pass
// (LORVANE_RETRY_FAILED) and handed to the per-asset sequence.
//
// `run_passes` never returns normally: it ends by throwing the failure that
// escaped a pass (a database failure outside the per-asset handler, a failure
// while recording an outcome, a bad back-off or poll value) or Interrupted.
#pragma once

#include "worker/common/settings_source.hpp"
#include "worker/main/startup.hpp"
#include "worker/store/connection.hpp"

namespace lorvane {

[[noreturn]] void run_passes(const Startup& startup, const SettingsSource& settings);

// One pass. Returns after the poll sleep (no job) or once the asset's outcome
// is recorded and the connection closed.
void run_pass(const Startup& startup, const SettingsSource& settings);

}  // namespace lorvane
