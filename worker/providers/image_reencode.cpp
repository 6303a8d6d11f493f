#include "worker/providers/image_reencode.hpp"

#include "worker/providers/image_jpeg_reader.hpp"
#include "worker/providers/image_jpeg_writer.hpp"
#include "worker/providers/image_lanczos.hpp"
#include "worker/providers/image_target_size.hpp"
#include "worker/providers/image_vips_reader.hpp"

namespace lorvane {

namespace {

constexpr int k_rgb = 3;

// Decodes `reader`'s image through the reduction (or straight into the
// encoder when the size is kept) and encodes the result.
template <typename Reader>
std::string reencode(Reader& reader, const JpegReencodeOptions& options, ImageSize target) {
  const ImageSize source = reader.size();
  if (target == source) {
    JpegWriter writer(source, options.quality, reader.pixel_step());
    reader.read_rows(writer);
    return writer.finish();
  }
  // The encoder is made first: a size or quality it refuses fails before
  // any pixel is decoded.
  JpegWriter writer(target, options.quality, k_rgb);
  LanczosReducer reducer(source, target, k_rgb, reader.pixel_step());
  reader.read_rows(reducer);
  if (!reducer.done()) {
    throw ImageError("cannot reduce image: rows missing");
  }
  const std::uint8_t* row = reducer.pixels().data();
  for (std::int64_t y = 0; y < target.height; ++y, row += target.width * k_rgb) {
    writer.add_row(row);
  }
  return writer.finish();
}

}  // namespace

std::string reencode_as_jpeg(std::string_view file_bytes, const JpegReencodeOptions& options) {
  check_jpeg_quality(options.quality);
  if (looks_like_jpeg(file_bytes)) {
    JpegReader reader(file_bytes);
    if (reader.decodes_itself()) {
      const ImageSize target = target_size(reader.size(), options.max_side);
      if (options.scaled_jpeg_decode) {
        reader.decode_at_least(target);
      }
      return reencode(reader, options, target);
    }
  }
  VipsReader reader(file_bytes);
  return reencode(reader, options, target_size(reader.size(), options.max_side));
}

}  // namespace lorvane
