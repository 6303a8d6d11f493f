// Decoding any still-image format that the general image library (libvips)
// reads, row by row, as 8-bit RGB: the path for everything the JPEG reader
// does not decode itself (PNG, GIF, WebP, TIFF, HEIC, CMYK JPEG, ...).
//
// `VipsReader(file_bytes)` opens the first frame from its header; `size()`
// is its size; `read_rows(sink)` decodes it on the calling thread and hands
// every row, top to bottom, to `sink` as pixel_step() bytes a pixel: R, G,
// B and, when the step is 4, the alpha byte, which the sink ignores (alpha
// is dropped, not blended). Grey and palette are expanded, other colour
// spaces converted to sRGB, more than 8 bits a sample scaled down; the EXIF
// orientation is not applied.
//
// The library is started on first use, with its operation cache off (a file
// replaced on disk is never answered from memory) and one thread.
// Failures throw ImageError with the library's message: unknown or corrupt
// data, a truncated file, an image above k_max_image_pixels or
// k_max_image_side (refused from the header). The reader borrows
// `file_bytes`, which must outlive it. Memory: a few strips of rows. Not
// thread-safe; one reader per image.
#pragma once

#include <memory>
#include <string_view>

#include "worker/providers/image_error.hpp"
#include "worker/providers/image_row_sink.hpp"
#include "worker/providers/image_target_size.hpp"

namespace lorvane {

// Whether some loader of the library takes `head`, the first bytes of a
// file, for the start of an image it reads: the loader claims the bytes and
// reads an image header of a positive size from them (no pixel is decoded).
// Starts the library; false when it cannot start.
[[nodiscard]] bool image_library_recognises(std::string_view head);

class VipsReader {
 public:
  explicit VipsReader(std::string_view file_bytes);
  VipsReader(const VipsReader&) = delete;
  VipsReader& operator=(const VipsReader&) = delete;
  ~VipsReader();

  [[nodiscard]] ImageSize size() const;
  // Bytes per pixel of the rows handed to the sink: 3 or 4.
  [[nodiscard]] int pixel_step() const;

  // Decodes the image into `sink`; call once.
  void read_rows(RowSink& sink);

 private:
  struct Pipeline;
  std::unique_ptr<Pipeline> m_pipeline;
};

}  // namespace lorvane
