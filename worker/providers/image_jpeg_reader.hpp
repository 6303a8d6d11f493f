// Decoding a JPEG file's bytes row by row with libjpeg-turbo, without the
// general image library: the common case of the payload, decoded at the
// cost of the JPEG decoder alone.
//
// `JpegReader(file_bytes)` reads the header. `decodes_itself()` tells
// whether this reader decodes the image: greyscale, YCbCr and RGB JPEGs
// are; CMYK and YCCK ones are left to the general image library, which
// converts them with its colour management. `read_rows(sink)` then hands
// every row, top to bottom, to `sink` as 4 bytes a pixel (R, G, B and one
// byte that carries nothing); grey is expanded to RGB. The decoder's
// defaults are kept (accurate integer transform, smooth chroma upsampling),
// so the pixels are those the general image library decodes from the same
// file (unless decode_at_least asked for a reduced decode); the EXIF
// orientation is not applied.
//
// Failures throw ImageError with the decoder's message: a corrupt header or
// data the decoder cannot go on with, a file that ends before its last row
// (a truncated file is refused, not filled in), and an image above
// k_max_image_pixels or k_max_image_side (refused from the header, before any
// pixel is decoded). Recoverable damage that the decoder only warns about is
// decoded as it stands. The reader borrows `file_bytes`, which must outlive
// it. Memory: a few rows (a progressive file also holds its coefficients).
// Not thread-safe; one reader per image.
#pragma once

#include <memory>
#include <string_view>

#include "worker/providers/image_error.hpp"
#include "worker/providers/image_row_sink.hpp"
#include "worker/providers/image_target_size.hpp"

namespace lorvane {

// True when `file_bytes` begins as a JPEG does.
[[nodiscard]] bool looks_like_jpeg(std::string_view file_bytes);

class JpegReader {
 public:
  // Bytes per pixel of the rows handed to the sink.
  static constexpr int k_pixel_step = 4;

  explicit JpegReader(std::string_view file_bytes);
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
  ~JpegReader();

  // The size of the rows read_rows hands over: the image's own, or the
  // reduced one chosen by decode_at_least.
  [[nodiscard]] ImageSize size() const;
  [[nodiscard]] bool decodes_itself() const;

  // Has the decoder reduce the image as it decodes (libjpeg-turbo's scaled
  // inverse transform, a scale of N/8 for N from 1 to 8) to the smallest
  // size that is still at least `wanted` in both sides; the image's own
  // size when no smaller one is. Far cheaper than decoding every pixel of a
  // large photograph, and the pixels are not those of a full decode (each
  // is the mean of its block, near enough for a reduced copy). Call before
  // read_rows; size() then tells the chosen size.
  void decode_at_least(ImageSize wanted);
  // Bytes per pixel of the rows handed to the sink: k_pixel_step.
  [[nodiscard]] int pixel_step() const { return k_pixel_step; }

  // Decodes the image into `sink`; call once, only when decodes_itself().
  void read_rows(RowSink& sink);

  // libjpeg's state, known only to the .cpp.
  struct Decoder;

 private:
  std::unique_ptr<Decoder> m_decoder;
};

}  // namespace lorvane
