// An 8-bit RGB raster in memory, and the image library's two directions for
// it: decoding any still-image file's bytes into one, and encoding one as a
// PNG or JPEG file's bytes.
//
// `decode_rgb(bytes)` takes the first frame, converts it to sRGB and drops
// an alpha channel (not blended); images above k_max_decoded_pixels are
// refused from their header. `encode_rgb(image, format)` writes PNG, or JPEG
// at quality 90, with no metadata. Both start the image library on first use
// and throw RgbImageError with the library's message on any failure (not an
// image, a truncated file, an oversized one). `shrink_nearest` is pure.
// Decoding and encoding may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::tools {

class RgbImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::int64_t k_max_decoded_pixels = 40'000'000;

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Pixels row by row, three bytes each; `pixels.size()` is width*height*3.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  RgbImage() = default;
  // A `width` x `height` image filled with `fill`.
  RgbImage(int width, int height, Rgb fill);

  [[nodiscard]] Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
  void set(int x, int y, Rgb colour) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    pixels[i] = colour.r;
    pixels[i + 1] = colour.g;
    pixels[i + 2] = colour.b;
  }
};

enum class ImageFormat { png, jpeg };

[[nodiscard]] RgbImage decode_rgb(std::string_view file_bytes);
[[nodiscard]] std::string encode_rgb(const RgbImage& image, ImageFormat format);

// The image itself when its longer side is at most `max_side`; otherwise a
// copy scaled down by nearest-neighbour sampling (no new colours appear), its
// longer side `max_side`.
[[nodiscard]] RgbImage shrink_nearest(const RgbImage& image, int max_side);

}  // namespace lorvane::tools
