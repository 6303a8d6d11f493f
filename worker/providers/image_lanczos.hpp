// Lanczos-3 reduction of 8-bit interleaved pixels, fed row by row.
//
// Each target pixel is the weighted mean of the source pixels within three
// lobes of the filter widened by the reduction factor of its axis (source
// size / target size, per axis), pixel centres aligned: target index o sits
// at source position (o + 0.5) * factor. Taps outside the image are left
// out and the remaining weights renormalised. The filter runs in single
// precision, vertical pass first, and each result is rounded once (half to
// even) and clamped to 0..255, so the result stays within rounding of an
// exact floating-point reduction: no drift of the mean.
//
// Memory: the target image plus a few source-width rows of accumulators; the
// source is never held whole. Not thread-safe; one reducer per image.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "worker/providers/image_target_size.hpp"

namespace lorvane {

class LanczosReducer {
 public:
  // Throws std::invalid_argument when a side is below 1, `target` is larger
  // than `source` on either axis, or `bands` is below 1.
  LanczosReducer(ImageSize source, ImageSize target, int bands);

  // Takes the next source row (source.width * bands bytes), top to bottom.
  // Rows beyond source.height are ignored.
  void add_row(const std::uint8_t* row);

  // True once every target row has been written.
  [[nodiscard]] bool done() const;

  // target.width * target.height * bands bytes, rows top to bottom; complete
  // once done().
  [[nodiscard]] const std::vector<std::uint8_t>& pixels() const { return m_pixels; }

  // The filter of one axis: for each target index, its first source index
  // and its weights.
  struct AxisFilter {
    std::vector<std::int64_t> first;
    std::vector<std::int64_t> count;
    std::vector<std::int64_t> offset;  // into weights
    std::vector<float> weights;
  };

 private:
  void open_rows_up_to(std::int64_t y);
  void finish_row(std::int64_t target_row, const std::vector<float>& sums);

  ImageSize m_source;
  ImageSize m_target;
  std::int64_t m_bands;
  AxisFilter m_horizontal;
  AxisFilter m_vertical;
  std::int64_t m_next_source_row = 0;
  std::int64_t m_first_open = 0;   // first target row not yet written
  std::int64_t m_opened = 0;       // target rows whose sums have begun
  std::deque<std::vector<float>> m_sums;  // one per open target row
  std::vector<std::vector<float>> m_spare;
  std::vector<float> m_row;        // the current source row as floats
  std::vector<std::uint8_t> m_pixels;
};

// Exposed for tests: the filter reducing `source_size` samples to
// `target_size`.
[[nodiscard]] LanczosReducer::AxisFilter make_lanczos_filter(std::int64_t source_size, std::int64_t target_size);

}  // namespace lorvane
