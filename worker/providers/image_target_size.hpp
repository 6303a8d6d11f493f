// The size an image is reduced to before it is sent.
//
// `target_size(source, max_side)`: when `max_side` is above 0 and the longer
// side of `source` is strictly above it, scale = max_side / longer side (in
// double precision) and each side becomes max(1, round(side * scale)), where
// round goes to the nearest whole number and an exact half to the even one
// (150.5 -> 150, 501.5 -> 502). Otherwise the size is kept. Pure; never fails;
// thread-safe.
#pragma once

#include <cstdint>

namespace lorvane {

struct ImageSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Nearest whole number, an exact half going to the even neighbour.
[[nodiscard]] double round_half_even(double value);

[[nodiscard]] ImageSize target_size(ImageSize source, std::int64_t max_side);

}  // namespace lorvane
