// Re-encoding an image file's bytes as a small JPEG for the station.
//
// `reencode_as_jpeg(file_bytes, options)` decodes the first frame of the
// image in `file_bytes`, makes it 8-bit RGB (alpha dropped, not blended;
// grey and palette expanded; the EXIF orientation not applied), reduces it
// to target_size() with the three-lobe Lanczos filter of image_lanczos
// (widened with the reduction, computed in floating point and rounded once)
// and encodes it as a baseline JPEG at `options.quality` with optimised
// Huffman tables and no metadata (image_jpeg_writer).
//
// JPEGs in grey, YCbCr or RGB are decoded by image_jpeg_reader; every other
// file by the general image library (image_vips_reader), which is started
// only when such a file first comes. Decoding streams into the reduction,
// so memory stays bounded by the file size, a few rows of the image and the
// reduced image; at the kept size rows stream straight into the encoder.
//
// Every failure (unknown or corrupt data, a truncated file, an image above
// k_max_image_pixels or k_max_image_side, a quality outside 1 to 100, an
// encoder error) throws ImageError; the quality is checked before anything
// is decoded. Nothing is kept between calls. A JPEG that
// image_jpeg_reader decodes touches no state but its own, so such calls may
// run on several threads at once; every other file goes through the general
// image library, whose error text is shared: one thread at a time there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "worker/common/settings_table.hpp"
#include "worker/providers/image_error.hpp"

namespace lorvane {

struct JpegReencodeOptions {
  // Longer side limit; 0 or below means no limit. Default: that of
  // LORVANE_MAX_IMAGE_SIDE.
  std::int64_t max_side = whole_number_fallback(setting::k_max_image_side);
  // Handed to the encoder unchanged; values outside 1..100 are refused
  // (ImageError). Default: that of LORVANE_JPEG_QUALITY.
  std::int64_t quality = whole_number_fallback(setting::k_jpeg_quality);
  // For a reduced copy to look at (the console's thumbnails), not for the
  // station: a JPEG that image_jpeg_reader decodes is decoded already
  // reduced (JpegReader::decode_at_least the target size), then brought to
  // the target size by the same Lanczos reduction. The size is the same as
  // without it; the pixels are close to, not equal to, those of a full
  // decode. Off by default: the worker's payload decodes every pixel.
  bool scaled_jpeg_decode = false;
  bool operator==(const JpegReencodeOptions&) const = default;
};

// The JPEG bytes. Throws ImageError on any failure.
[[nodiscard]] std::string reencode_as_jpeg(std::string_view file_bytes,
                                           const JpegReencodeOptions& options);

}  // namespace lorvane
