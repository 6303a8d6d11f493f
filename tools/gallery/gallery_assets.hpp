// What the gallery shows: the done (or failed) assets with their results.
//
// `read_gallery_assets(db, filter)` reads the assets whose `asset_ai.status`
// is "done" ("failed" with `filter.failed`) and that are not in the trash,
// of `filter.project` when given, holding the tag `filter.tag` when given
// (an item of tags_json equal to it, or to it lower-cased, as the worker
// stores tags), most recently updated first, at most `filter.limit` of them
// (0: all) after skipping `filter.offset`, each with its caption, tag list, model label and segment
// rows (in the order of its tag list, rows of other tags after them). `count_gallery_assets(db,
// filter)` counts them all, ignoring the limit. `failed_gallery_assets(db, failures)` reads the
// same of the failed assets listed by the failed-asset reader (tools/status/failed_assets.hpp,
// which chooses and orders them), in the list's order, each with the list's reason; an asset no
// longer failed, or gone, is left out. All three need the host's tables and the worker's; without
// the worker's they fail with OpsError (worker_not_run_message), otherwise with the database's
// message. Reads only; each statement is finished before returning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "tools/common/report_text.hpp"
#include "tools/status/failed_assets.hpp"

namespace lorvane::ops {

class ReadOnlyDatabase;

struct TagSegment {
  std::string tag;
  Text svg;
  Text bbox_json;
};

struct GalleryFilter {
  bool failed = false;
  // Instead of done or failed: assets of this status, or of any status
  // with `any_status`.
  std::optional<std::string> status;
  bool any_status = false;
  std::optional<std::string> project;
  std::optional<std::string> tag;
  // Only assets whose tag list counts as empty (tag_list_condition.hpp).
  bool without_tags = false;
  // Only assets whose model label is not this one (a null label counts as
  // another), and only those last changed before this time (the worker's
  // time form; compared as times, whichever form the row holds).
  std::optional<std::string> model_not;
  std::optional<std::string> updated_before;
  // Only these assets (with the other conditions); nothing: no such limit.
  std::optional<std::vector<std::string>> ids;
  std::size_t limit = 0;   // 0: all
  std::size_t offset = 0;  // assets skipped first, in the order of the list
};

struct GalleryAsset {
  std::string asset_id;
  Text original_name;
  Text mime_type;
  Text storage_path;
  Text project_id;
  Text caption;
  std::vector<std::string> tags;  // the text items of tags_json, in order
  Text model_version;
  Text updated_at;
  Text status;
  std::vector<TagSegment> segments;
  // Why a failed asset failed: as the worker recorded it, else from a
  // worker log when one was read.
  Text reason;
  // The host's own name, when the worker kept it before renaming the asset
  // (worker/store/host_names.hpp): set, possibly to null, only then.
  std::optional<Text> host_name;
};

[[nodiscard]] std::int64_t count_gallery_assets(ReadOnlyDatabase& db, const GalleryFilter& filter);

[[nodiscard]] std::vector<GalleryAsset> read_gallery_assets(ReadOnlyDatabase& db,
                                                            const GalleryFilter& filter);

[[nodiscard]] std::vector<GalleryAsset> failed_gallery_assets(
    ReadOnlyDatabase& db, const std::vector<FailedAsset>& failures);

// The text items of a tags_json array; nothing for null or anything else.
[[nodiscard]] std::vector<std::string> tag_list(const Text& tags_json);

}  // namespace lorvane::ops
