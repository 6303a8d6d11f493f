// What the stand-in station sees in an image: its background colour, its
// main colours and its distinct regions.
//
// `find_regions(image)` names every pixel with the coarse palette, takes the
// colour most common along the borders as the background, and collects the
// 4-connected regions of each other colour. Specks and the thin fringes that
// anti-aliasing and JPEG leave along edges are dropped: a region needs at
// least 1/500 of the pixels (12 at the least) and a solid core (at least 40%
// of its pixels with all four neighbours of its colour). At most
// k_max_regions are kept, the largest first (ties: top to bottom, left to
// right). Each region carries its shape guess and its outline polygon.
//
// Deterministic and pure; thread-safe. An image without pixels gives no
// regions and a white background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/image_codec/rgb_image.hpp"
#include "tools/stand_in_station/colour_palette.hpp"
#include "tools/stand_in_station/region_outline.hpp"

namespace lorvane::standin {

inline constexpr std::size_t k_max_regions = 16;

// Inclusive pixel bounds.
struct PixelBox {
  int x_min = 0;
  int y_min = 0;
  int x_max = 0;
  int y_max = 0;
  [[nodiscard]] int width() const { return x_max - x_min + 1; }
  [[nodiscard]] int height() const { return y_max - y_min + 1; }
};

struct Region {
  Colour colour = Colour::white;
  std::string_view shape;  // a word of guess_shape()
  PixelBox box;
  std::int64_t area = 0;
  std::vector<OutlinePoint> outline;
};

struct ColourShare {
  Colour colour = Colour::white;
  double share = 0.0;  // of all pixels, 0..1
};

struct ImageRegions {
  int width = 0;
  int height = 0;
  Colour background = Colour::white;
  // Colours covering at least 1% of the image, most common first.
  std::vector<ColourShare> colours;
  std::vector<Region> regions;
};

[[nodiscard]] ImageRegions find_regions(const tools::RgbImage& image);

}  // namespace lorvane::standin
