// Encoding 8-bit RGB rows as a JPEG with libjpeg-turbo.
//
// `JpegWriter(size, quality, pixel_step)` starts a baseline JPEG of `size`
// at `quality` with optimised Huffman tables. Colour is subsampled 4:2:0
// below quality 90 and kept whole (4:4:4) from 90 up, as the general image
// library's encoder does by default; every other setting is libjpeg's
// default (JFIF header), and nothing else is written: no EXIF, no ICC
// profile, no comment. Rows are given top to
// bottom through add_row(), `pixel_step` bytes a pixel (3: RGB; 4: RGB and
// one byte that is ignored); `finish()` returns the JPEG's bytes once every
// row has been given.
//
// Failures throw ImageError with the encoder's message: a quality outside
// 1 to 100 (the encoder would clamp it; it is refused here, before any
// work), a size the encoder refuses, a row too many or finish() before the
// last row. Not thread-safe; one writer per image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "worker/providers/image_error.hpp"
#include "worker/providers/image_row_sink.hpp"
#include "worker/providers/image_target_size.hpp"

namespace lorvane {

// Throws ImageError "JPEG quality out of range: {q}" unless 1 <= q <= 100.
void check_jpeg_quality(std::int64_t quality);

class JpegWriter final : public RowSink {
 public:
  JpegWriter(ImageSize size, std::int64_t quality, int pixel_step);
  ~JpegWriter() override;

  void add_row(const std::uint8_t* row) override;
  [[nodiscard]] std::string finish();

  // libjpeg's state, known only to the .cpp.
  struct Encoder;

 private:
  std::unique_ptr<Encoder> m_encoder;
};

}  // namespace lorvane
