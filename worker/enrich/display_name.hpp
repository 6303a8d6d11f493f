// The display-name step: a descriptive file name for an asset, written into
// the host's `assets.original_name`, and an alias link of that name beside
// the stored file.
//
// It runs in two parts, so that no provider request waits inside the
// results transaction:
//   `plan_display_name`, before the results transaction begins, reads
//     LORVANE_GENERATE_NAMES  off-switch, default on; off: nothing at all
//                             (and nothing more is read or asked);
//     LORVANE_NAME_MODE       lower-cased, default "caption" (also when
//                             empty); "query": ask the provider the title
//                             question now.
//   `maybe_rename_asset`, inside the open results transaction right after
//     the results are written, writes the name and then reads
//     LORVANE_CREATE_NAMED_ALIAS  off-switch, default on; off: no alias link.
// The title is the provider's answer to the title question (query mode; any
// std::exception from the call is ignored silently and the caption is used
// instead), else the caption, trimmed. Its slug, the first 8 characters of
// `sha256` and the stored file's extension make the display name
// {slug}--{sha8}{ext} ({slug}{ext} without a digest). Without a digest, a
// name whose alias link already leads to another stored file (another
// asset's, with the same title) is taken with the asset's id instead,
// {slug}--{first 8 characters of the id's slug}{ext}, else its whole slug,
// so that no name leads to another asset's file; when that too is taken,
// the name is written and no link made (display_name_alias.hpp). An empty
// title or slug writes nothing. Right before the rename, in the same transaction, the
// host's own name is kept (store/host_names.hpp).
//
// Failures: the update of `original_name` or of the kept name propagates (SQLite::Exception,
// failing the caller's transaction); an asset row that is gone is no
// failure. Nothing of the alias link ever fails (display_name_alias.hpp),
// and a rolled-back transaction leaves the link on disk. Before the older
// aliases are removed, the other assets' display names of the same ending
// are read (store/display_names.hpp): those links stay; when they cannot be
// read, no older alias is removed. An `Interrupted`
// raised during the title question is not absorbed.
//
// Borrows `con`, `provider`, `payloads` and `settings` for the call; keeps
// nothing. One thread.
#pragma once

#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/providers/provider.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane::enrich {

// The question asked in "query" mode, with the stored file's path.
inline constexpr const char* k_title_question =
    "Give a short descriptive title for this image suitable as a filename. Respond with ONLY the "
    "title words (no punctuation, no quotes), max 6 words.";

// What the step decided before the results transaction.
struct NamePlan {
  bool generate = false;     // LORVANE_GENERATE_NAMES is on
  std::string title_answer;  // the provider's title, trimmed; "" when not asked or none
};

// Reads the two settings and, in query mode, asks the title question, which
// receives the asset's `payloads`. Call it with no transaction open. Never
// fails but for `Interrupted`.
[[nodiscard]] NamePlan plan_display_name(const SettingsSource& settings, LorvaneProvider& provider,
                                         const store::Job& job, PayloadReuse& payloads);

// The display-name step, inside the open results transaction.
void maybe_rename_asset(store::Connection& con, const store::Job& job, const std::string& caption,
                        const NamePlan& plan, const SettingsSource& settings);

}  // namespace lorvane::enrich
