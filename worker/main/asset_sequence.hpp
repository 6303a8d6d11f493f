// One claimed asset: its caption (with one retry at normal length after a
// long caption timed out), the tagging stage, the caption embedding, the
// title question of the display-name step, and the results transaction; or,
// when any of it fails, the outcome record.
//
// No provider call is made while a transaction is open: every request of the
// asset, the title question included, comes before the results transaction
// begins. Settings are read from `settings` at the moments the steps need
// them: LORVANE_CAPTION_LENGTH at the start, the tagging and display-name
// settings in their steps, LORVANE_RETRY_BACKOFF_SECONDS and
// LORVANE_RETRY_BACKOFF_MAX_SECONDS after a re-queue has committed.
//
// Borrows the pass's connection (no transaction open on entry), the
// process's provider, settings and caption embedder, and `sleep`, which
// sleeps the back-off (`sleep_interruptible` in the program). Owns what lives
// for the asset: the PayloadReuse that every provider call about the asset
// receives, dropped when the sequence ends; then the heap's free memory is
// handed back (release_free_memory). Failures of the sequence are absorbed
// here and turned into the asset's status ("pending" after a transient
// provider failure (is_transient), or when the database was busy, locked or
// full (store::is_passing_database_condition); "failed" otherwise). What
// escapes: a failure while recording the outcome, a bad back-off or a failure
// of `sleep` (after the re-queue committed), and Interrupted.
#pragma once

#include <functional>

#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/main/retry_backoff.hpp"
#include "worker/providers/provider.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane {

// Sleeps `seconds`; throws when they cannot be slept.
using BackoffSleep = std::function<void(double seconds)>;

// `row`, when given, is the worker's row of re-queues: the back-off after a
// re-queue grows with it (retry_backoff.hpp), and a "done" or "failed"
// outcome ends it. Without it every back-off is the first of a row.
void process_asset(store::Connection& con, const store::Job& job, LorvaneProvider& provider,
                   const SettingsSource& settings, enrich::CaptionEmbedder& embedder, const BackoffSleep& sleep,
                   RequeueRow* row = nullptr);

}  // namespace lorvane
