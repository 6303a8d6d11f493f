#include "worker/providers/image_reencode.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <vips/vips.h>

#include "worker/providers/image_lanczos.hpp"
#include "worker/providers/image_target_size.hpp"

namespace lorvane {

namespace {

constexpr std::int64_t k_min_quality = 1;
constexpr std::int64_t k_max_quality = 100;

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
  throw ImageError(message);
}

// Runs one libvips operation that returns 0 and sets its output image on
// success; takes ownership of that image.
template <typename Operation>
ImageRef apply(const char* context, Operation operation) {
  VipsImage* out = nullptr;
  if (operation(&out) != 0) {
    throw_image_error(context);
  }
  return ImageRef(out);
}

// Starts libvips once per process. Its operation cache stays off: a file
// replaced on disk must never be answered from memory.
void start_image_library() {
  static std::once_flag started;
  static bool ready = false;
  std::call_once(started, [] {
    ready = VIPS_INIT("lorvane-worker") == 0;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
  });
  if (!ready) {
    throw_image_error("image library failed to start");
  }
}

// The first frame, header only: pixels are decoded as the pipeline pulls
// them, top to bottom.
ImageRef open_image(std::string_view file_bytes) {
  VipsImage* image = vips_image_new_from_buffer(file_bytes.data(), file_bytes.size(), "", "access",
                                                VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  if (image == nullptr) {
    throw_image_error("cannot decode image");
  }
  ImageRef opened(image);
  const std::int64_t pixels = std::int64_t{image->Xsize} * image->Ysize;
  if (pixels > k_max_image_pixels || image->Xsize > k_max_image_side || image->Ysize > k_max_image_side) {
    throw ImageError("image too large: " + std::to_string(image->Xsize) + "x" + std::to_string(image->Ysize));
  }
  return opened;
}

ImageRef drop_alpha(ImageRef image) {
  if (!vips_image_hasalpha(image.get())) {
    return image;
  }
  return apply("cannot drop alpha", [&](VipsImage** out) {
    return vips_extract_band(image.get(), out, 0, "n", image->Bands - 1, nullptr);
  });
}

ImageRef to_srgb(ImageRef image) {
  ImageRef srgb = apply("cannot convert to RGB", [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (srgb->Bands > 3) {
    srgb = apply("cannot convert to RGB",
                 [&](VipsImage** out) { return vips_extract_band(srgb.get(), out, 0, "n", 3, nullptr); });
  }
  if (srgb->Bands != 3) {
    throw ImageError("cannot convert to RGB: " + std::to_string(srgb->Bands) + " bands");
  }
  if (srgb->BandFmt != VIPS_FORMAT_UCHAR) {
    srgb = apply("cannot convert to 8-bit", [&](VipsImage** out) { return vips_cast_uchar(srgb.get(), out, nullptr); });
  }
  return srgb;
}

// 8-bit RGB, alpha dropped (not blended), orientation as stored.
ImageRef to_rgb8(ImageRef image) {
  return to_srgb(drop_alpha(std::move(image)));
}

// Hands each strip of rows, top to bottom, to the reducer. libvips calls this
// on its write-behind thread while the next strip decodes.
int feed_rows(VipsRegion* region, VipsRect* area, void* reducer) {
  try {
    for (int y = area->top; y < VIPS_RECT_BOTTOM(area); ++y) {
      static_cast<LanczosReducer*>(reducer)->add_row(
          reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, y)));
    }
    return 0;
  } catch (const std::exception& error) {
    vips_error("lorvane", "%s", error.what());
    return -1;
  }
}

// The exact Lanczos-3 reduction of image_lanczos, fed as the image decodes,
// its result wrapped as an image that borrows `pixels`.
ImageRef reduce_to(ImageRef image, ImageSize target, std::vector<std::uint8_t>& pixels) {
  const ImageSize source{image->Xsize, image->Ysize};
  if (source == target) {
    return image;
  }
  LanczosReducer reducer(source, target, image->Bands);
  if (vips_sink_disc(image.get(), feed_rows, &reducer) != 0) {
    throw_image_error("cannot decode image");
  }
  if (!reducer.done()) {
    throw ImageError("cannot reduce image: rows missing");
  }
  pixels = reducer.pixels();
  const ImageRef wrapped(vips_image_new_from_memory(pixels.data(), pixels.size(), static_cast<int>(target.width),
                                                    static_cast<int>(target.height), 3, VIPS_FORMAT_UCHAR));
  if (!wrapped) {
    throw_image_error("cannot reduce image");
  }
  return apply("cannot reduce image", [&](VipsImage** out) {
    return vips_copy(wrapped.get(), out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  });
}

// libvips would only warn about a quality outside its range and go on with
// its default; such a value is refused here instead, before any decoding.
void check_quality(std::int64_t quality) {
  if (quality < k_min_quality || quality > k_max_quality) {
    throw ImageError("JPEG quality out of range: " + std::to_string(quality));
  }
}

std::string encode_jpeg(const ImageRef& image, std::int64_t quality) {
  void* data = nullptr;
  std::size_t length = 0;
  const int status = vips_jpegsave_buffer(image.get(), &data, &length, "Q", static_cast<int>(quality),
                                          "optimize_coding", TRUE, "strip", TRUE, nullptr);
  const GlibBuffer owned(data);
  if (status != 0) {
    throw_image_error("cannot encode JPEG");
  }
  return std::string(static_cast<const char*>(data), length);
}

}  // namespace

std::string reencode_as_jpeg(std::string_view file_bytes, const JpegReencodeOptions& options) {
  check_quality(options.quality);
  start_image_library();
  std::vector<std::uint8_t> reduced_pixels;  // outlives the image that borrows it
  ImageRef image = to_rgb8(open_image(file_bytes));
  const ImageSize target = target_size({image->Xsize, image->Ysize}, options.max_side);
  image = reduce_to(std::move(image), target, reduced_pixels);
  return encode_jpeg(image, options.quality);
}

}  // namespace lorvane
