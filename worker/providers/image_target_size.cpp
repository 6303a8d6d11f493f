/*
 * Computes the size an image is reduced to, scaling both sides by one factor so the longer side
 * equals max_side.
 */
#include "worker/providers/image_target_size.hpp"

#include <algorithm>
#include <cmath>

namespace lorvane {

double round_half_even(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction < 0.5) {
    return below;
  }
  if (fraction > 0.5) {
    return below + 1.0;
  }
  // An exact half goes to the even neighbour of below, so 2.5 gives 2 and 3.5 gives 4.
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

ImageSize target_size(ImageSize source, std::int64_t max_side) {
  const std::int64_t longer = std::max(source.width, source.height);
  if (max_side <= 0 || longer <= max_side) {
    return source;
  }
  const double scale = static_cast<double>(max_side) / static_cast<double>(longer);
  const auto scaled = [scale](std::int64_t side) {
    const double rounded = round_half_even(static_cast<double>(side) * scale);
    // The floor of 1 keeps a thin side from vanishing: a height of 3 scaled by 0.128 is 0.384,
    // which rounds to 0 and is kept at 1.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(rounded));
  };
  return {scaled(source.width), scaled(source.height)};
}

}  // namespace lorvane
