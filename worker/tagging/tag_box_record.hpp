// TagBoxRecord: what the worker stores about one confirmed tag in the
// `bbox_json` column of its segment row.
//
// Written as JSON, its members stand in this order: "tag", "boxes" (the
// boxes read from the tag's detect response, at least one), "raw" (that
// detect response whole, in its received member order) and, only when the
// tag's segment response carried a bounding box, "segment_bbox" last.
// Plain data: copyable, movable, not thread-safe.
//
// `read_stored_boxes` reads the boxes back from a stored record, for the
// operator tools that draw them: the writer and its reader live here
// together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "worker/common/json_value.hpp"
#include "worker/tagging/detection_reader.hpp"
#include "worker/tagging/segmentation_reader.hpp"

namespace lorvane::tagging {

struct TagBoxRecord {
  std::string tag;
  std::vector<DetectBox> boxes;
  JsonValue raw;
  std::optional<SegmentBBox> segment_bbox;
};

[[nodiscard]] JsonValue to_json_value(const TagBoxRecord& record);

// The record as JSON text in the worker's form, or nothing when it cannot be
// written (the row is then stored with a null `bbox_json`).
[[nodiscard]] std::optional<std::string> to_bbox_json(const TagBoxRecord& record);

// One box of a stored record, its numbers as stored ("x", "y", "w", "h").
struct StoredBox {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
};

// The boxes of a stored record (`bbox_json`) whose four numbers are finite
// (and not too big for a double) and whose width and height are above zero,
// in order. A record that is null, not JSON or without a "boxes" array gives
// none. Pure; never fails.
[[nodiscard]] std::vector<StoredBox> read_stored_boxes(const std::optional<std::string>& bbox_json);

}  // namespace lorvane::tagging
