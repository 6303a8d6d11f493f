/*
 * Reads an image file's width and height through libvips and gives nothing, rather than throwing,
 * when the library cannot start, the file cannot be opened or a side is not positive.
 */
#include "tools/gallery/image_info.hpp"

#include <vips/vips.h>

#include "worker/providers/vips_handles.hpp"

namespace lorvane::ops {

std::optional<ImageSize> read_image_size(const std::string& path) {
  try {
    start_image_library();
  } catch (const ImageError&) {
    return std::nullopt;
  }
  const VipsImageRef image(vips_image_new_from_file(path.c_str(), nullptr));
  if (!image) {
    // Clear libvips's error buffer so this failure's message is not left behind for later errors.
    vips_error_clear();
    return std::nullopt;
  }
  const int width = vips_image_get_width(image.get());
  const int height = vips_image_get_height(image.get());
  if (width <= 0 || height <= 0) {
    return std::nullopt;
  }
  return ImageSize{width, height};
}

}  // namespace lorvane::ops
