// The stand-in station's guess at a region's shape, from its bounding box
// and pixel count alone.
//
// `guess_shape(box_width, box_height, area)` returns one of "stripe",
// "square", "rectangle", "circle", "oval", "triangle" or "shape" (nothing
// recognised): long thin filled boxes are stripes, nearly filled boxes
// squares or rectangles, boxes filled to about pi/4 circles or ovals, boxes
// filled to about a half triangles. Sizes must be positive. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lorvane::standin {

[[nodiscard]] std::string_view guess_shape(int box_width, int box_height, std::int64_t area);

// The plural of a shape word ("square" -> "squares").
[[nodiscard]] std::string plural_shape(std::string_view shape);

}  // namespace lorvane::standin
