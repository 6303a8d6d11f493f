/*
 * Finds the background, the main colours and the larger solid regions of an image. `find_regions`
 * first turns every pixel into a palette index in a `ColourMap`, then takes the background from
 * the borders and the colour shares from all cells. It floods each unseen non-background pixel
 * into its 4-connected region, using one shared `seen` array so no pixel is flooded twice. It
 * keeps the regions that are large enough and have a solid core. `make_region` measures each kept
 * region's box, row spans, shape and outline before the list is sorted and cut.
 */
#include "tools/stand_in_station/image_regions.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include "tools/stand_in_station/shape_guess.hpp"

namespace lorvane::standin {

namespace {

constexpr double k_min_colour_share = 0.01;
constexpr double k_min_solid_fraction = 0.4;
constexpr std::int64_t k_min_region_pixels = 12;

// One palette colour index per pixel, row by row.
struct ColourMap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> cells;

  [[nodiscard]] std::uint8_t at(int x, int y) const {
    // Row-major: pixel (x, y) sits at y * width + x, the same index that `flood` and `make_region`
    // split back with % and /.
    return cells[static_cast<std::size_t>(y) * width + x];
  }
  // Out-of-image neighbours count as the same colour, so regions that run
  // off the edge keep their solid core.
  [[nodiscard]] bool same(int x, int y, std::uint8_t colour) const {
    return x < 0 || y < 0 || x >= width || y >= height || at(x, y) == colour;
  }
};

ColourMap classify(const tools::RgbImage& image) {
  ColourMap map{image.width, image.height, {}};
  map.cells.resize(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      map.cells[static_cast<std::size_t>(y) * image.width + x] =
          static_cast<std::uint8_t>(classify_pixel(image.at(x, y)));
    }
  }
  return map;
}

// The most common colour along the four borders (ties: palette order).
Colour border_colour(const ColourMap& map) {
  std::array<std::int64_t, k_colour_count> counts{};
  for (int x = 0; x < map.width; ++x) {
    // Corners are counted twice, once by the row loops and once by the column loops.
    ++counts[map.at(x, 0)];
    ++counts[map.at(x, map.height - 1)];
  }
  for (int y = 0; y < map.height; ++y) {
    ++counts[map.at(0, y)];
    ++counts[map.at(map.width - 1, y)];
  }
  const auto most = std::max_element(counts.begin(), counts.end());
  // max_element returns the first of equal counts, so ties go to the earlier palette colour.
  return static_cast<Colour>(most - counts.begin());
}

std::vector<ColourShare> colour_shares(const ColourMap& map) {
  std::array<std::int64_t, k_colour_count> counts{};
  for (const std::uint8_t cell : map.cells) {
    ++counts[cell];
  }
  std::vector<ColourShare> shares;
  const double total = static_cast<double>(map.cells.size());
  for (const Colour colour : all_colours()) {
    const double share = counts[static_cast<std::size_t>(colour)] / total;
    if (share >= k_min_colour_share) {
      shares.push_back({colour, share});
    }
  }
  // Shares are added in palette order, and the stable sort keeps that order among equal shares.
  std::stable_sort(shares.begin(), shares.end(),
                   [](const ColourShare& a, const ColourShare& b) { return a.share > b.share; });
  return shares;
}

// The 4-connected pixels of `seed`'s colour, marked in `seen`; an explicit
// stack, so a region the size of the image cannot exhaust the call stack.
std::vector<std::int32_t> flood(const ColourMap& map, std::vector<bool>& seen, std::int32_t seed) {
  const std::uint8_t colour = map.cells[seed];
  std::vector<std::int32_t> pixels;
  std::vector<std::int32_t> stack{seed};
  // Marking a pixel when it is pushed, not when it is popped, keeps it from entering the stack
  // twice.
  seen[seed] = true;
  while (!stack.empty()) {
    const std::int32_t index = stack.back();
    stack.pop_back();
    pixels.push_back(index);
    const int x = index % map.width;
    const int y = index / map.width;
    const std::array<std::array<int, 2>, 4> neighbours = {
        {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}};
    for (const auto& [nx, ny] : neighbours) {
      if (nx < 0 || ny < 0 || nx >= map.width || ny >= map.height) {
        continue;
      }
      const std::int32_t next = ny * map.width + nx;
      if (!seen[next] && map.cells[next] == colour) {
        seen[next] = true;
        stack.push_back(next);
      }
    }
  }
  return pixels;
}

bool has_solid_core(const ColourMap& map, const std::vector<std::int32_t>& pixels) {
  const std::uint8_t colour = map.cells[pixels.front()];
  std::size_t interior = 0;
  for (const std::int32_t index : pixels) {
    const int x = index % map.width;
    const int y = index / map.width;
    if (map.same(x - 1, y, colour) && map.same(x + 1, y, colour) && map.same(x, y - 1, colour) &&
        map.same(x, y + 1, colour)) {
      ++interior;
    }
  }
  // A 10 by 10 square has 64 interior pixels out of 100 and passes. A 3 by 3 block surrounded by
  // another colour has 1 of 9 and is dropped. Pixels on the image edge can still count as interior
  // through `same`.
  return static_cast<double>(interior) >= k_min_solid_fraction * static_cast<double>(pixels.size());
}

Region make_region(Colour colour, const std::vector<std::int32_t>& pixels, int width) {
  Region region;
  region.colour = colour;
  region.area = static_cast<std::int64_t>(pixels.size());
  // Starting from the extremes lets the first pixel set every bound.
  region.box = {INT_MAX, INT_MAX, -1, -1};
  for (const std::int32_t index : pixels) {
    const int x = index % width;
    const int y = index / width;
    region.box = {std::min(region.box.x_min, x), std::min(region.box.y_min, y),
                  std::max(region.box.x_max, x), std::max(region.box.y_max, y)};
  }
  // A 4-connected region touches every row of its box, so each span gets at least one pixel. A
  // span keeps only the row's leftmost and rightmost pixel, so holes inside a row are not
  // recorded.
  std::vector<RowSpan> spans(static_cast<std::size_t>(region.box.height()),
                             RowSpan{0, INT_MAX, -1});
  for (const std::int32_t index : pixels) {
    const int x = index % width;
    RowSpan& span = spans[static_cast<std::size_t>(index / width - region.box.y_min)];
    span.y = index / width;
    span.x_first = std::min(span.x_first, x);
    span.x_last = std::max(span.x_last, x);
  }
  region.shape = guess_shape(region.box.width(), region.box.height(), region.area);
  region.outline = outline_polygon(spans);
  return region;
}

bool larger_first(const Region& a, const Region& b) {
  if (a.area != b.area) {
    return a.area > b.area;
  }
  if (a.box.y_min != b.box.y_min) {
    return a.box.y_min < b.box.y_min;
  }
  return a.box.x_min < b.box.x_min;
}

}  // namespace

ImageRegions find_regions(const tools::RgbImage& image) {
  ImageRegions result;
  result.width = image.width;
  result.height = image.height;
  if (image.width <= 0 || image.height <= 0) {
    return result;
  }
  const ColourMap map = classify(image);
  result.background = border_colour(map);
  result.colours = colour_shares(map);
  const std::int64_t min_pixels =
      std::max<std::int64_t>(k_min_region_pixels, map.cells.size() / 500);
  std::vector<bool> seen(map.cells.size(), false);
  for (std::int32_t seed = 0; seed < static_cast<std::int32_t>(map.cells.size()); ++seed) {
    // Pixels of rejected regions are marked as well, so each pixel is flooded at most once.
    // Background pixels are never seeds, and a flood of another colour never enters them.
    if (seen[seed] || map.cells[seed] == static_cast<std::uint8_t>(result.background)) {
      continue;
    }
    const std::vector<std::int32_t> pixels = flood(map, seen, seed);
    if (static_cast<std::int64_t>(pixels.size()) >= min_pixels && has_solid_core(map, pixels)) {
      result.regions.push_back(
          make_region(static_cast<Colour>(map.cells[seed]), pixels, map.width));
    }
  }
  // Sorting before the cut keeps the largest regions; the stable sort leaves fully equal keys in
  // scan order.
  std::stable_sort(result.regions.begin(), result.regions.end(), larger_first);
  if (result.regions.size() > k_max_regions) {
    result.regions.resize(k_max_regions);
  }
  return result;
}

}  // namespace lorvane::standin
