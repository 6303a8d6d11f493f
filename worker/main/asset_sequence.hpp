// One claimed asset: its caption (with one retry at normal length after a
// long caption timed out), the tagging stage, the caption embedding, and the
// results transaction; or, when any of it fails, the outcome record.
//
// Borrows the pass's connection (no transaction open on entry), the
// process's provider and its caption embedder. Owns what lives for the
// asset: the PayloadReuse that every provider call about the asset receives,
// dropped when the sequence ends; then the heap's free memory is handed back
// (release_free_memory). Failures of the sequence are absorbed here and
// turned into the asset's status ("pending" after a transient provider
// failure, "failed" otherwise). What escapes: a failure while recording the
// outcome, a bad or unsleepable back-off (after the re-queue committed), and
// Interrupted.
#pragma once

#include "worker/enrich/caption_embedding.hpp"
#include "worker/providers/provider.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane {

void process_asset(store::Connection& con, const store::Job& job, LorvaneProvider& provider,
                   enrich::CaptionEmbedder& embedder);

}  // namespace lorvane
