// The failure of decoding, reducing or encoding an image, and the limits
// above which an image is refused before any pixel is decoded.
//
// ImageError carries the image library's (or decoder's) message. The
// payload catches it and sends the file's own bytes instead.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace lorvane {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Larger images are refused from their header (they take the raw-bytes
// path). The side limit bounds the memory of one row: a thin image within
// the pixel limit could otherwise be millions of pixels wide.
inline constexpr std::int64_t k_max_image_pixels = 180'000'000;
inline constexpr std::int64_t k_max_image_side = 100'000;

// Throws ImageError "image too large: {w}x{h}" when `width` x `height` is
// above either limit.
void check_image_limits(std::int64_t width, std::int64_t height);

}  // namespace lorvane
