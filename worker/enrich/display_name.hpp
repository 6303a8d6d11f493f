// The display-name step: a descriptive file name for an asset, written into
// the host's `assets.original_name`, and an alias link of that name beside
// the stored file.
//
// `maybe_rename_asset` runs inside the open results transaction, right after
// the results are written. Settings, read at every call in this order:
//   LORVANE_GENERATE_NAMES     off-switch, default on; off: nothing at all.
//   LORVANE_NAME_MODE          lower-cased, default "caption" (also when
//                              empty); "query": ask the provider for a title
//                              first.
//   LORVANE_CREATE_NAMED_ALIAS off-switch, default on, read only after the
//                              name is written; off: no alias link.
// The title is the provider's answer to the title question (query mode; any
// std::exception from the call is ignored silently and the caption is used
// instead), else the caption, trimmed. Its slug, the first 8 characters of
// `sha256` and the stored file's extension make the display name
// {slug}--{sha8}{ext} ({slug}{ext} without a digest). An empty title or slug
// writes nothing.
//
// Failures: the update of `original_name` propagates (SQLite::Exception,
// failing the caller's transaction); an asset row that is gone is no
// failure. Nothing of the alias link ever fails (display_name_alias.hpp),
// and a rolled-back transaction leaves the link on disk. An `Interrupted`
// raised during the title question is not absorbed.
//
// Borrows `con`, `provider` and `payloads` for the call; keeps nothing. One
// thread.
#pragma once

#include <string>

#include "worker/providers/provider.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane::enrich {

// The question asked in "query" mode, with the stored file's path.
inline constexpr const char* k_title_question =
    "Give a short descriptive title for this image suitable as a filename. Respond with ONLY the "
    "title words (no punctuation, no quotes), max 6 words.";

// The display-name step, inside the open results transaction. The title
// question receives the asset's `payloads`.
void maybe_rename_asset(store::Connection& con, const store::Job& job, const std::string& caption,
                        LorvaneProvider& provider, PayloadReuse& payloads);

}  // namespace lorvane::enrich
