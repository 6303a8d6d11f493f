// TagBoxRecord: what the worker stores about one confirmed tag in the
// `bbox_json` column of its segment row.
//
// Written as JSON, its members stand in this order: "tag", "boxes" (the
// boxes read from the tag's detect response, at least one), "raw" (that
// detect response whole, in its received member order) and, only when the
// tag's segment response carried a bounding box, "segment_bbox" last.
// Plain data: copyable, movable, not thread-safe.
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

}  // namespace lorvane::tagging
