/*
 * Reads an image's pixel width and height through libvips, giving nothing when the library will
 * not start, the file will not open, or either side is not positive. ImageHandle drops the image
 * reference on every return path.
 */
#include "tools/ops/image_info.hpp"

#include <vips/vips.h>

#include <memory>

namespace lorvane::ops {

namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageHandle = std::unique_ptr<VipsImage, ImageUnref>;

bool start_library() {
  // libvips is started once per process, and that first result is reused even if it failed.
  static const bool started = VIPS_INIT("lorvane-gallery") == 0;
  return started;
}

}  // namespace

std::optional<ImageSize> read_image_size(const std::string& path) {
  if (!start_library()) {
    return std::nullopt;
  }
  ImageHandle image(vips_image_new_from_file(path.c_str(), nullptr));
  if (!image) {
    // This clears libvips's error buffer so that this failure's message does not pile up under
    // later ones.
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
