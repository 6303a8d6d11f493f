// The pixel size of an image file, read from its header by the image
// library (libvips) without decoding the pixels.
//
// `read_image_size(path)` gives the width and height, or nothing when the
// file is missing or not an image the library reads. The library is
// started once per process at the first call. Not thread-safe.
#pragma once

#include <optional>
#include <string>

namespace lorvane::ops {

struct ImageSize {
  int width = 0;
  int height = 0;
};

[[nodiscard]] std::optional<ImageSize> read_image_size(const std::string& path);

}  // namespace lorvane::ops
