// One claimed asset: its caption (with one retry at normal length after a
// long caption timed out), the tagging stage, the caption embedding, and the
// results transaction; or, when any of it fails, the outcome record.
//
// Borrows the pass's connection (no transaction open on entry) and the
// process's provider. Failures of the sequence are absorbed here and turned
// into the asset's status ("pending" after a transient failure: a provider
// failure that reads as transient, or the database busy, locked or full;
// "failed" otherwise; see failure_kinds.hpp). What escapes: a failure while recording the outcome,
// a bad or unsleepable back-off (after the re-queue committed), and
// Interrupted.
#pragma once

#include "worker/providers/provider.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane {

void process_asset(store::Connection& con, const store::Job& job, LorvaneProvider& provider);

}  // namespace lorvane
