/*
 * Decodes image bytes into packed 8-bit RGB, encodes such pixels as PNG or JPEG, and shrinks them
 * by nearest sampling, through libvips. Decoding streams rows from a VipsReader into an RgbRows
 * sink that keeps the first three bytes of each pixel. Encoding wraps the pixel buffer as a
 * three-band image and saves it to memory. The public decode and encode functions turn the
 * library's ImageError into RgbImageError.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include <vips/vips.h>

#include "tools/image_codec/rgb_image.hpp"
#include "worker/providers/image_row_sink.hpp"
#include "worker/providers/image_vips_reader.hpp"
#include "worker/providers/vips_handles.hpp"

namespace lorvane::tools {

namespace {

// Collects decoded rows into an RgbImage, dropping an alpha byte.
class RgbRows final : public RowSink {
 public:
  RgbRows(RgbImage& image, int pixel_step) : m_image(image), m_step(pixel_step) {}

  // m_step is the reader's bytes per pixel. With a step of 4, pixel x starts at byte 4x, and its
  // fourth byte is skipped.
  void add_row(const std::uint8_t* row) override {
    for (int x = 0; x < m_image.width; ++x) {
      const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * m_step;
      m_image.pixels.insert(m_image.pixels.end(), pixel, pixel + 3);
    }
  }

 private:
  RgbImage& m_image;
  int m_step;
};

RgbImage decode(std::string_view file_bytes) {
  VipsReader reader(file_bytes);
  const ImageSize size = reader.size();
  // The size is checked before any memory is reserved, so an oversized header fails cheaply.
  if (size.width * size.height > k_max_decoded_pixels) {
    throw RgbImageError("image too large: " + std::to_string(size.width) + "x" +
                        std::to_string(size.height));
  }
  RgbImage result;
  result.width = static_cast<int>(size.width);
  result.height = static_cast<int>(size.height);
  // Exactly three bytes per pixel, matching what RgbRows appends.
  result.pixels.reserve(static_cast<std::size_t>(size.width * size.height) * 3);
  RgbRows rows(result, reader.pixel_step());
  reader.read_rows(rows);
  return result;
}

std::string encode(const RgbImage& image, ImageFormat format) {
  start_image_library();
  // The wrapped image refers to `image`'s pixel memory, which stays alive through the save below.
  const VipsImageRef wrapped(vips_image_new_from_memory(
      image.pixels.data(), image.pixels.size(), image.width, image.height, 3, VIPS_FORMAT_UCHAR));
  if (wrapped == nullptr) {
    throw_image_error("cannot wrap pixels");
  }
  // Marking the image sRGB makes the savers treat the three bands as colour.
  wrapped->Type = VIPS_INTERPRETATION_sRGB;
  void* data = nullptr;
  std::size_t length = 0;
  // "strip" drops metadata, and JPEG is saved at quality 90.
  const int status =
      format == ImageFormat::png
          ? vips_pngsave_buffer(wrapped.get(), &data, &length, "strip", TRUE, nullptr)
          : vips_jpegsave_buffer(wrapped.get(), &data, &length, "Q", 90, "strip", TRUE, nullptr);
  // The output buffer is owned here, so it is freed whether the save succeeded or threw; the bytes
  // are copied out before that.
  const GlibBuffer owned(data);
  if (status != 0) {
    throw_image_error(format == ImageFormat::png ? "cannot encode PNG" : "cannot encode JPEG");
  }
  return std::string(static_cast<const char*>(data), length);
}

}  // namespace

RgbImage::RgbImage(int w, int h, Rgb fill) : width(w), height(h) {
  pixels.resize(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = fill.r;
    pixels[i + 1] = fill.g;
    pixels[i + 2] = fill.b;
  }
}

// The image library reports ImageError; the tools' callers know RgbImageError.
RgbImage decode_rgb(std::string_view file_bytes) {
  try {
    return decode(file_bytes);
  } catch (const ImageError& e) {
    throw RgbImageError(e.what());
  }
}

std::string encode_rgb(const RgbImage& image, ImageFormat format) {
  try {
    return encode(image, format);
  } catch (const ImageError& e) {
    throw RgbImageError(e.what());
  }
}

RgbImage shrink_nearest(const RgbImage& image, int max_side) {
  const int longer = std::max(image.width, image.height);
  // A non-positive max_side, or an image already within it, gives an unchanged copy.
  if (max_side <= 0 || longer <= max_side) {
    return image;
  }
  const double scale = static_cast<double>(max_side) / longer;
  // Worked examples: 1000x500 with max_side 100 gives scale 0.1 and 100x50. 1000x3 rounds to
  // height 0, which becomes 1.
  const int w = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  RgbImage small(w, h, Rgb{});
  for (int y = 0; y < h; ++y) {
    // Each output pixel samples the source at its centre: y = 0 at scale 0.1 reads source row 5.
    // The min keeps the row inside the image.
    const int sy = std::min(image.height - 1, static_cast<int>((y + 0.5) / scale));
    for (int x = 0; x < w; ++x) {
      const int sx = std::min(image.width - 1, static_cast<int>((x + 0.5) / scale));
      small.set(x, y, image.at(sx, sy));
    }
  }
  return small;
}

}  // namespace lorvane::tools
