// The outline the stand-in station gives a region: the convex hull of its
// pixels, thinned to at most k_max_outline_points corners and padded with
// edge midpoints to at least k_min_outline_points, written as an SVG path in
// unit coordinates.
//
// Takes the region's row spans (pixel columns first..last inclusive on each
// row); coordinates are pixel corners, so a one-pixel region at (0, 0) spans
// (0, 0)..(1, 1). Pure functions; thread-safe; an empty span list gives an
// empty outline and the empty path.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lorvane::standin {

inline constexpr std::size_t k_min_outline_points = 8;
inline constexpr std::size_t k_max_outline_points = 64;

struct RowSpan {
  int y = 0;
  int x_first = 0;
  int x_last = 0;
};

struct OutlinePoint {
  double x = 0.0;
  double y = 0.0;
};

// The hull's corners in order around the region.
[[nodiscard]] std::vector<OutlinePoint> outline_polygon(const std::vector<RowSpan>& spans);

// "M x y L x y ... Z" with every coordinate divided by the image's width or
// height and written with at most four decimals ("0.25", "1", "0.3333").
[[nodiscard]] std::string svg_path(const std::vector<OutlinePoint>& polygon, int width, int height);

// `value` rounded to four decimals, without trailing zeros.
[[nodiscard]] std::string unit_text(double value);

}  // namespace lorvane::standin
