#include "worker/providers/image_vips_reader.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <vips/vips.h>

#include "worker/providers/vips_handles.hpp"

namespace lorvane {

namespace {

// Runs one libvips operation that returns 0 and sets its output image on
// success; takes ownership of that image.
template <typename Operation>
VipsImageRef apply(const char* context, Operation operation) {
  VipsImage* out = nullptr;
  if (operation(&out) != 0) {
    throw_image_error(context);
  }
  return VipsImageRef(out);
}

VipsImageRef drop_alpha(VipsImageRef image) {
  if (!vips_image_hasalpha(image.get())) {
    return image;
  }
  return apply("cannot drop alpha", [&](VipsImage** out) {
    return vips_extract_band(image.get(), out, 0, "n", image->Bands - 1, nullptr);
  });
}

VipsImageRef to_srgb(VipsImageRef image) {
  VipsImageRef srgb = apply("cannot convert to RGB", [&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (srgb->Bands > 3) {
    srgb = apply("cannot convert to RGB", [&](VipsImage** out) {
      return vips_extract_band(srgb.get(), out, 0, "n", 3, nullptr);
    });
  }
  if (srgb->Bands != 3) {
    throw ImageError("cannot convert to RGB: " + std::to_string(srgb->Bands) + " bands");
  }
  if (srgb->BandFmt != VIPS_FORMAT_UCHAR) {
    srgb = apply("cannot convert to 8-bit",
                 [&](VipsImage** out) { return vips_cast_uchar(srgb.get(), out, nullptr); });
  }
  return srgb;
}

// True when the decoded pixels can go to the sink as they are: 8-bit sRGB,
// with or without alpha (the sink reads the first three bytes of a pixel).
bool is_rgb8(const VipsImage* image) {
  return image->BandFmt == VIPS_FORMAT_UCHAR && image->Type == VIPS_INTERPRETATION_sRGB &&
         (image->Bands == 3 || image->Bands == 4);
}

struct RegionUnref {
  void operator()(VipsRegion* region) const { g_object_unref(region); }
};

// Rows pulled per step.
constexpr int k_strip_rows = 16;

}  // namespace

bool image_library_recognises(std::string_view head) {
  try {
    start_image_library();
  } catch (const ImageError&) {
    return false;
  }
  // A loader that claims the bytes is not enough (the general loader takes
  // any run of zeros for a headerless format): its header must read too.
  bool found = vips_foreign_find_load_buffer(head.data(), head.size()) != nullptr;
  if (found) {
    VipsImage* image = vips_image_new_from_buffer(head.data(), head.size(), "", nullptr);
    found = image != nullptr && image->Xsize > 0 && image->Ysize > 0;
    if (image != nullptr) {
      g_object_unref(image);
    }
  }
  vips_error_clear();
  return found;
}

struct VipsReader::Pipeline {
  VipsImageRef image;  // 8-bit sRGB, 3 or 4 bands (RGB and alpha)
};

VipsReader::VipsReader(std::string_view file_bytes) : m_pipeline(std::make_unique<Pipeline>()) {
  start_image_library();
  // 8-bit RGB, alpha dropped (not blended; here or by the sink), orientation
  // as stored.
  VipsImageRef image = open_image(file_bytes);
  m_pipeline->image =
      is_rgb8(image.get()) ? std::move(image) : to_srgb(drop_alpha(std::move(image)));
}

int VipsReader::pixel_step() const { return m_pipeline->image->Bands; }

VipsReader::~VipsReader() = default;

ImageSize VipsReader::size() const { return {m_pipeline->image->Xsize, m_pipeline->image->Ysize}; }

// Pulls the image a strip at a time, top to bottom, on this thread.
void VipsReader::read_rows(RowSink& sink) {
  VipsImage* image = m_pipeline->image.get();
  const std::unique_ptr<VipsRegion, RegionUnref> region(vips_region_new(image));
  if (!region) {
    throw_image_error("cannot decode image");
  }
  for (int top = 0; top < image->Ysize; top += k_strip_rows) {
    VipsRect strip{0, top, image->Xsize, std::min(k_strip_rows, image->Ysize - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) {
      throw_image_error("cannot decode image");
    }
    for (int y = strip.top; y < VIPS_RECT_BOTTOM(&strip); ++y) {
      sink.add_row(reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, y)));
    }
  }
}

}  // namespace lorvane
