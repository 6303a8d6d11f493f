// What the gallery shows: the done assets with their results.
//
// `read_gallery_assets(db, limit)` reads the assets whose `asset_ai.status`
// is "done" and that are not in the trash, most recently updated first, at
// most `limit` of them (0: all), each with its caption, tag list, model
// label and segment rows (in the order of its tag list, rows of other tags
// after them). `count_done_assets(db)` counts them all. Both need the host's
// tables and the worker's; without the worker's they fail with OpsError
// (worker_not_run_message), otherwise with the database's message. Reads
// only; each statement is finished before returning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::ops {

class ReadOnlyDatabase;

using Text = std::optional<std::string>;

struct TagSegment {
  std::string tag;
  Text svg;
  Text bbox_json;
};

struct GalleryAsset {
  std::string asset_id;
  Text original_name;
  Text mime_type;
  Text storage_path;
  Text caption;
  std::vector<std::string> tags;  // the text items of tags_json, in order
  Text model_version;
  Text updated_at;
  std::vector<TagSegment> segments;
};

[[nodiscard]] std::int64_t count_done_assets(ReadOnlyDatabase& db);

[[nodiscard]] std::vector<GalleryAsset> read_gallery_assets(ReadOnlyDatabase& db,
                                                            std::size_t limit);

// The text items of a tags_json array; nothing for null or anything else.
[[nodiscard]] std::vector<std::string> tag_list(const Text& tags_json);

}  // namespace lorvane::ops
