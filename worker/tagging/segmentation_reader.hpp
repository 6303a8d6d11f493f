// Segmentation reader: the SVG outline and the bounding box that a segment
// response may carry.
//
// The outline is taken, in this order of preference, from a text response
// (trimmed, whatever it holds), from the first of the members "svg",
// "mask_svg", "result", "output" whose text begins with "<svg" once trimmed,
// from the "svg" or "path" member of a "result" object, or from a bare
// "path" member; a path is wrapped into a one-line SVG document over the unit
// square. The bounding box is the "bbox" object (with "x_min", "y_min",
// "x_max", "y_max") of the "result" object when there is one, else of the
// response itself.
//
// None of these operations fails: every unusable input gives nothing. Pure
// and thread-safe.
#pragma once

#include <optional>
#include <string>

#include "worker/common/json_value.hpp"

namespace lorvane::tagging {

struct SegmentBBox {
  double x_min = 0.0;
  double y_min = 0.0;
  double x_max = 0.0;
  double y_max = 0.0;
};

// The outline of `segment_response`, or nothing. A path becomes
//   <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"
//   preserveAspectRatio="none"><path d="{path}" fill="white" /></svg>
// on one line, with the trimmed path's double quotation marks turned into
// apostrophes and nothing else escaped or checked; a blank path gives
// nothing.
[[nodiscard]] std::optional<std::string> extract_segment_svg(const JsonValue& segment_response);

// The bounding box of `segment_response`, or nothing when it carries none or
// one of its four values does not convert to a number. The four values are
// returned as they are, in any relation to each other.
[[nodiscard]] std::optional<SegmentBBox> extract_segment_bbox(const JsonValue& segment_response);

// The box as a JSON object with the floating members x_min, y_min, x_max,
// y_max in this order.
[[nodiscard]] JsonValue to_json_value(const SegmentBBox& bbox);

}  // namespace lorvane::tagging
