// Detection reader: the boxes that a detect response reports for an object.
//
// The station's detect responses have no fixed shape. The reader looks
// through an optional "result" wrapper and then through the first of the
// members "objects", "detections" and "boxes"; what it finds must be an array
// (anything else gives no boxes). Each element is read by the first shape it
// matches:
//   1. corner shape: an object with "x_min", "y_min", "x_max", "y_max";
//   2. size shape: an object with "x", "y", "w", "h";
//   3. boxed size shape: an object whose "box" is an object with "x", "y",
//      "w", "h" (the "score" is taken from the outer element);
//   4. array shape: an array of exactly four values x1, y1, x2, y2;
// every other element is skipped. Only boxes with a width and height greater
// than zero are returned.
//
// Failure: an element of either size shape with a value that does not
// convert to a number (see response_number.hpp) fails the whole reading with
// NumberConversionError. Corner- and array-shape elements with such a value
// are skipped. Pure and thread-safe.
#pragma once

#include <optional>
#include <vector>

#include "worker/common/json_value.hpp"

namespace lorvane::tagging {

struct BoxCorners {
  double x_min = 0.0;
  double y_min = 0.0;
  double x_max = 0.0;
  double y_max = 0.0;
};

// One detected box: its corner with the smaller coordinates, width and
// height, in the units of the response. `corners` is present only for a box
// of the corner shape; `score` (the element's "score" copied unchanged, null
// when it has none) only for the corner and size shapes.
struct DetectBox {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  std::optional<BoxCorners> corners;
  std::optional<JsonValue> score;
};

// The boxes of `detect_response` in element order; possibly none. Throws
// NumberConversionError as described above.
[[nodiscard]] std::vector<DetectBox> extract_detect_boxes(const JsonValue& detect_response);

// The box as a JSON object whose members are x, y, w, h, then x_min, y_min,
// x_max, y_max when present, then score when present; every coordinate a
// floating value.
[[nodiscard]] JsonValue to_json_value(const DetectBox& box);

}  // namespace lorvane::tagging
