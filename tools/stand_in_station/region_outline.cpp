/*
 * Turns a region's row spans into a convex outline. Each span gives its four pixel-corner points,
 * and a monotone-chain hull keeps the outer ones. Thinning then removes corners until at most
 * k_max_outline_points remain and none is a negligible step, and padding inserts edge midpoints up
 * to k_min_outline_points. svg_path divides each point by the image size and writes it with
 * unit_text.
 */
#include "tools/stand_in_station/region_outline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lorvane::standin {

namespace {

// Points below this triangle area (square pixels) are staircase steps, not
// corners of the shape.
constexpr double k_negligible_area = 1.0;

// Twice the signed area of triangle o, a, b; zero when the three points are collinear.
double cross(const OutlinePoint& o, const OutlinePoint& a, const OutlinePoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Pixel columns x_first..x_last cover x from x_first to x_last + 1, so a span at y 2 over columns
// 3..5 gives (3,2), (6,2), (3,3) and (6,3); points shared by neighbouring spans repeat and the
// hull drops them.
std::vector<OutlinePoint> span_corners(const std::vector<RowSpan>& spans) {
  std::vector<OutlinePoint> corners;
  corners.reserve(spans.size() * 4);
  for (const RowSpan& span : spans) {
    const double left = span.x_first;
    const double right = span.x_last + 1.0;
    corners.push_back({left, static_cast<double>(span.y)});
    corners.push_back({right, static_cast<double>(span.y)});
    corners.push_back({left, span.y + 1.0});
    corners.push_back({right, span.y + 1.0});
  }
  return corners;
}

// Andrew's monotone chain; collinear points are dropped.
std::vector<OutlinePoint> convex_hull(std::vector<OutlinePoint> points) {
  std::sort(points.begin(), points.end(), [](const OutlinePoint& a, const OutlinePoint& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  if (points.size() < 3) {
    return points;
  }
  // Room for both chains; lower is the size the upper chain may not pop below, so the lower chain
  // stays intact, and the final resize drops the start point that the upper chain repeats.
  std::vector<OutlinePoint> hull(points.size() * 2);
  std::size_t k = 0;
  for (const OutlinePoint& p : points) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) {
      --k;
    }
    hull[k++] = p;
  }
  const std::size_t lower = k + 1;
  for (std::size_t i = points.size() - 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) {
      --k;
    }
    hull[k++] = points[i];
  }
  hull.resize(k - 1);
  return hull;
}

// Half the cross product of a corner with its two neighbours, wrapping at the ends: the area lost
// by removing that corner.
double corner_area(const std::vector<OutlinePoint>& polygon, std::size_t i) {
  const std::size_t n = polygon.size();
  return std::abs(cross(polygon[(i + n - 1) % n], polygon[i], polygon[(i + 1) % n])) / 2.0;
}

// Drops the corner that adds the least area until the polygon is small
// enough and every corner matters.
void thin(std::vector<OutlinePoint>& polygon) {
  while (polygon.size() > 3) {
    std::size_t weakest = 0;
    double weakest_area = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const double area = corner_area(polygon, i);
      if (area < weakest_area) {
        weakest = i;
        weakest_area = area;
      }
    }
    // Stops only when both limits hold; otherwise the weakest corner goes even if large. A
    // one-pixel square's corners each span 0.5, so it loses one and is left as a triangle that pad
    // fills out to 8 points.
    if (polygon.size() <= k_max_outline_points && weakest_area >= k_negligible_area) {
      return;
    }
    polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(weakest));
  }
}

// Splits the longest edge until the polygon has the least number of points.
void pad(std::vector<OutlinePoint>& polygon) {
  // Fewer than two points have no edge to split; each pass inserts one midpoint after the longest
  // edge, the earliest on ties.
  while (polygon.size() >= 2 && polygon.size() < k_min_outline_points) {
    std::size_t longest = 0;
    double longest_length = -1.0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const OutlinePoint& a = polygon[i];
      const OutlinePoint& b = polygon[(i + 1) % polygon.size()];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      if (length > longest_length) {
        longest = i;
        longest_length = length;
      }
    }
    const OutlinePoint& a = polygon[longest];
    const OutlinePoint& b = polygon[(longest + 1) % polygon.size()];
    const OutlinePoint middle{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
    polygon.insert(polygon.begin() + static_cast<std::ptrdiff_t>(longest + 1), middle);
  }
}

}  // namespace

std::vector<OutlinePoint> outline_polygon(const std::vector<RowSpan>& spans) {
  std::vector<OutlinePoint> polygon = convex_hull(span_corners(spans));
  thin(polygon);
  pad(polygon);
  return polygon;
}

std::string unit_text(double value) {
  // 0.33333 becomes 0.3333, and 1 prints as 1.0000 before the trimming below leaves "1".
  double rounded = std::round(value * 10000.0) / 10000.0;
  if (rounded == 0.0) {
    rounded = 0.0;  // no "-0"
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4f", rounded);
  std::string text = buffer;
  while (text.back() == '0') {
    text.pop_back();
  }
  if (text.back() == '.') {
    text.pop_back();
  }
  return text;
}

std::string svg_path(const std::vector<OutlinePoint>& polygon, int width, int height) {
  std::string path;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    path += i == 0 ? "M " : " L ";
    path += unit_text(polygon[i].x / width);
    path += ' ';
    path += unit_text(polygon[i].y / height);
  }
  if (!path.empty()) {
    path += " Z";
  }
  return path;
}

}  // namespace lorvane::standin
