// Re-encoding an image file's bytes as a small JPEG for the station.
//
// `reencode_as_jpeg(file_bytes, options)` decodes the first frame of the
// image in `file_bytes` (any still format the image library reads), makes it
// 8-bit RGB (alpha dropped, not blended; grey and palette expanded; the EXIF
// orientation not applied), reduces it to target_size() with the three-lobe
// Lanczos filter of image_lanczos (widened with the reduction, computed in
// floating point and rounded once), and encodes it as a baseline JPEG at
// `options.quality` with optimised Huffman tables and no metadata.
//
// Images above k_max_image_pixels or k_max_image_side are refused from their
// header, before any pixel is decoded. Decoding streams into the reduction, so memory stays
// bounded by the file size, a few rows of the image and the reduced image.
//
// Every failure (unknown or corrupt data, a truncated file, an oversized
// image, a quality the encoder refuses) throws ImageError with the image
// library's message. The image library is started on first use with its
// operation cache off, so nothing decoded is kept between calls. Not
// thread-safe: one thread calls it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lorvane {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Larger images are refused before decoding (they take the raw-bytes path).
// The side limit bounds the memory of one row: a thin image within the pixel
// limit could otherwise be millions of pixels wide.
inline constexpr std::int64_t k_max_image_pixels = 180'000'000;
inline constexpr std::int64_t k_max_image_side = 100'000;

struct JpegReencodeOptions {
  // Longer side limit; 0 or below means no limit. Default 512.
  std::int64_t max_side = 512;
  // Handed to the encoder unchanged; values outside 1..100 are refused
  // (ImageError). Default 85.
  std::int64_t quality = 85;
};

// The JPEG bytes. Throws ImageError on any failure.
[[nodiscard]] std::string reencode_as_jpeg(std::string_view file_bytes, const JpegReencodeOptions& options);

}  // namespace lorvane
