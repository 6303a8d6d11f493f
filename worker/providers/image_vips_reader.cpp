#include "worker/providers/image_vips_reader.hpp"

#include <memory>
#include <mutex>
#include <string>

#include <vips/vips.h>

namespace lorvane {

namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
// Owns one reference to a libvips image.
using ImageRef = std::unique_ptr<VipsImage, ImageUnref>;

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
// replaced on disk must never be answered from memory. One thread decodes:
// the worker shares the machine with the vision model.
void start_image_library() {
  static std::once_flag started;
  static bool ready = false;
  std::call_once(started, [] {
    ready = VIPS_INIT("lorvane-worker") == 0;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    vips_concurrency_set(1);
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
  check_image_limits(image->Xsize, image->Ysize);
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

// Hands each strip of rows, top to bottom, to the sink. libvips calls this
// on its write-behind thread while the next strip decodes.
int feed_rows(VipsRegion* region, VipsRect* area, void* sink) {
  try {
    for (int y = area->top; y < VIPS_RECT_BOTTOM(area); ++y) {
      static_cast<RowSink*>(sink)->add_row(
          reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, y)));
    }
    return 0;
  } catch (const std::exception& error) {
    vips_error("lorvane", "%s", error.what());
    return -1;
  }
}

}  // namespace

struct VipsReader::Pipeline {
  ImageRef image;  // 8-bit sRGB, 3 bands
};

VipsReader::VipsReader(std::string_view file_bytes) : m_pipeline(std::make_unique<Pipeline>()) {
  start_image_library();
  // 8-bit RGB, alpha dropped (not blended), orientation as stored.
  m_pipeline->image = to_srgb(drop_alpha(open_image(file_bytes)));
}

VipsReader::~VipsReader() = default;

ImageSize VipsReader::size() const {
  return {m_pipeline->image->Xsize, m_pipeline->image->Ysize};
}

void VipsReader::read_rows(RowSink& sink) {
  if (vips_sink_disc(m_pipeline->image.get(), feed_rows, &sink) != 0) {
    throw_image_error("cannot decode image");
  }
}

}  // namespace lorvane
