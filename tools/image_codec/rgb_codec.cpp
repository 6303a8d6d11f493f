#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <vips/vips.h>

#include "tools/image_codec/rgb_image.hpp"

namespace lorvane::tools {

namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
// Owns one reference to a libvips image.
using ImageRef = std::unique_ptr<VipsImage, ImageUnref>;

struct GlibFree {
  void operator()(void* memory) const { g_free(memory); }
};
// Owns a buffer that libvips allocated with GLib.
using GlibBuffer = std::unique_ptr<void, GlibFree>;

[[noreturn]] void throw_image_error(const char* context) {
  std::string message = context;
  const char* detail = vips_error_buffer();
  if (detail != nullptr && *detail != '\0') {
    message += ": ";
    message += detail;
    while (!message.empty() && message.back() == '\n') {
      message.pop_back();
    }
  }
  vips_error_clear();
  throw RgbImageError(message);
}

// Takes the result of a libvips call that returns 0 and sets `out` on
// success. `out` is taken by reference: it is read only after the call in
// the same argument list has run.
ImageRef checked(int status, VipsImage*& out, const char* context) {
  if (status != 0) {
    throw_image_error(context);
  }
  return ImageRef(out);
}

void start_image_library() {
  static std::once_flag started;
  static bool ready = false;
  std::call_once(started, [] {
    ready = VIPS_INIT("lorvane-tools") == 0;
    vips_cache_set_max(0);
  });
  if (!ready) {
    throw_image_error("image library failed to start");
  }
}

ImageRef open_image(std::string_view file_bytes) {
  VipsImage* image = vips_image_new_from_buffer(file_bytes.data(), file_bytes.size(), "", "access",
                                                VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  if (image == nullptr) {
    throw_image_error("cannot decode image");
  }
  ImageRef opened(image);
  if (std::int64_t{image->Xsize} * image->Ysize > k_max_decoded_pixels) {
    throw RgbImageError("image too large: " + std::to_string(image->Xsize) + "x" + std::to_string(image->Ysize));
  }
  return opened;
}

ImageRef to_rgb8(ImageRef image) {
  VipsImage* out = nullptr;
  if (vips_image_hasalpha(image.get())) {
    image = checked(vips_extract_band(image.get(), &out, 0, "n", image->Bands - 1, nullptr), out,
                    "cannot drop alpha");
    out = nullptr;
  }
  image = checked(vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr), out,
                  "cannot convert to RGB");
  if (image->Bands > 3) {
    out = nullptr;
    image = checked(vips_extract_band(image.get(), &out, 0, "n", 3, nullptr), out, "cannot convert to RGB");
  }
  if (image->Bands != 3) {
    throw RgbImageError("cannot convert to RGB: " + std::to_string(image->Bands) + " bands");
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR) {
    out = nullptr;
    image = checked(vips_cast_uchar(image.get(), &out, nullptr), out, "cannot convert to 8-bit");
  }
  return image;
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

RgbImage decode_rgb(std::string_view file_bytes) {
  start_image_library();
  const ImageRef image = to_rgb8(open_image(file_bytes));
  std::size_t length = 0;
  const GlibBuffer memory(vips_image_write_to_memory(image.get(), &length));
  if (memory == nullptr) {
    throw_image_error("cannot decode image");
  }
  RgbImage result;
  result.width = image->Xsize;
  result.height = image->Ysize;
  if (length != static_cast<std::size_t>(result.width) * result.height * 3) {
    throw RgbImageError("decoded image has an unexpected size");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(memory.get());
  result.pixels.assign(bytes, bytes + length);
  return result;
}

std::string encode_rgb(const RgbImage& image, ImageFormat format) {
  start_image_library();
  const ImageRef wrapped(vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), image.width,
                                                    image.height, 3, VIPS_FORMAT_UCHAR));
  if (wrapped == nullptr) {
    throw_image_error("cannot wrap pixels");
  }
  wrapped->Type = VIPS_INTERPRETATION_sRGB;
  void* data = nullptr;
  std::size_t length = 0;
  const int status = format == ImageFormat::png
                         ? vips_pngsave_buffer(wrapped.get(), &data, &length, "strip", TRUE, nullptr)
                         : vips_jpegsave_buffer(wrapped.get(), &data, &length, "Q", 90, "strip", TRUE, nullptr);
  const GlibBuffer owned(data);
  if (status != 0) {
    throw_image_error(format == ImageFormat::png ? "cannot encode PNG" : "cannot encode JPEG");
  }
  return std::string(static_cast<const char*>(data), length);
}

RgbImage shrink_nearest(const RgbImage& image, int max_side) {
  const int longer = std::max(image.width, image.height);
  if (max_side <= 0 || longer <= max_side) {
    return image;
  }
  const double scale = static_cast<double>(max_side) / longer;
  const int w = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  RgbImage small(w, h, Rgb{});
  for (int y = 0; y < h; ++y) {
    const int sy = std::min(image.height - 1, static_cast<int>((y + 0.5) / scale));
    for (int x = 0; x < w; ++x) {
      const int sx = std::min(image.width - 1, static_cast<int>((x + 0.5) / scale));
      small.set(x, y, image.at(sx, sy));
    }
  }
  return small;
}

}  // namespace lorvane::tools
