/*
 * Refuses an image from its stated dimensions when the pixel count or either side exceeds a fixed
 * limit.
 */
#include "worker/providers/image_error.hpp"

#include <string>

namespace lorvane {

void check_image_limits(std::int64_t width, std::int64_t height) {
  if (width * height > k_max_image_pixels || width > k_max_image_side ||
      height > k_max_image_side) {
    throw ImageError("image too large: " + std::to_string(width) + "x" + std::to_string(height));
  }
}

}  // namespace lorvane
