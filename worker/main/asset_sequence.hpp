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
// The claim fence: `claim_id` is the claim this worker recorded for the
// asset in its claim transaction (claim_records.hpp). The results and the
// outcome transactions check, right after their first write has taken the
// write lock, that the asset's latest claim is still it. When another worker
// or a re-queue has claimed the asset since, the transaction rolls back
// before anything else is written (no alias link is made), the line
// "taken over asset={id}: ..." is printed and the outcome is `taken_over`.
//
// Borrows the pass's connection (no transaction open on entry), the
// process's provider, settings and caption embedder. Owns what lives for the
// asset: the PayloadReuse that every provider call about the asset receives,
// dropped when the sequence ends; then the heap's free memory is handed back
// (release_free_memory). Failures of the sequence are absorbed here and
// turned into the asset's status ("pending" after a transient provider
// failure (is_transient), or when the database was busy, locked or full
// (store::is_passing_database_condition); "failed" otherwise), and returned
// as the outcome. It never sleeps: after a re-queue the caller closes its
// connection and sleeps `backoff_seconds`: the setting's back-off, or the
// pause the provider's server asked for in a Retry-After
// (ProviderError::retry_after_seconds) when that is longer. What escapes: a failure while
// recording the outcome, a bad back-off (after the re-queue committed), and
// Interrupted.
#pragma once

#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/main/retry_backoff.hpp"
#include "worker/providers/provider.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/search_rows.hpp"

namespace lorvane {

enum class AssetEnd { done, failed, requeued, taken_over };

struct AssetOutcome {
  AssetEnd end = AssetEnd::done;
  double backoff_seconds = 0;  // requeued: the back-off to sleep
  std::string failure;         // failed, requeued: the failure's own text
};

// `row`, when given, is the worker's row of re-queues: the back-off after a
// re-queue grows with it (retry_backoff.hpp), and a "done" or "failed"
// outcome ends it (a taken-over asset leaves it as it was). Without it
// every back-off is the first of a row. `search_rows`, when given, is the
// worker's map of the host's search rows (store/search_rows.hpp), kept
// across assets; without it the search row's old rows are deleted by their
// `asset_id` alone.
[[nodiscard]] AssetOutcome process_asset(store::Connection& con, const store::Job& job,
                                         const std::string& claim_id, LorvaneProvider& provider,
                                         const SettingsSource& settings,
                                         enrich::CaptionEmbedder& embedder,
                                         RequeueRow* row = nullptr,
                                         store::SearchRows* search_rows = nullptr);

}  // namespace lorvane
