// Where decoded image rows go: a decoder hands each row, top to bottom, to
// a RowSink (the Lanczos reducer, or the JPEG writer when the size is kept).
//
// A row is the image's width in pixels, each pixel a fixed number of bytes
// that the sink was told when it was made. The row is borrowed for the call
// only. A sink may throw; the decoder then stops and passes the failure on.
#pragma once

#include <cstdint>

namespace lorvane {

class RowSink {
 public:
  RowSink() = default;
  RowSink(const RowSink&) = delete;
  RowSink& operator=(const RowSink&) = delete;
  virtual ~RowSink() = default;

  // Takes the next row of the image.
  virtual void add_row(const std::uint8_t* row) = 0;
};

}  // namespace lorvane
