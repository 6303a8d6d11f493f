// Lanczos-3 reduction of 8-bit interleaved pixels, fed row by row.
//
// Each target pixel is the weighted mean of the source pixels within three
// lobes of the filter widened by the reduction factor of its axis (source
// size / target size, per axis), pixel centres aligned: target index o sits
// at source position (o + 0.5) * factor. Taps outside the image are left
// out and the remaining weights renormalised. The filter runs in single
// precision: source rows are reduced horizontally four at a time (each
// weight loaded once for four rows) and the reduced rows then filtered
// vertically; each result is rounded once (half to even) and clamped to
// 0..255, so the result stays within rounding of an exact floating-point
// reduction: no drift of the mean.
//
// The horizontal pass, where nearly all the work is, uses AVX2 and FMA when
// the processor has them (checked once at run time) and plain loops
// otherwise; the two may differ in the last bit of a sum, so at most one
// level where a value lies at a rounding boundary.
//
// Memory: the target image plus four source rows in floats and a few
// target-width rows of sums; the source is never held whole. Not
// thread-safe; one reducer per image.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "worker/providers/image_row_sink.hpp"
#include "worker/providers/image_target_size.hpp"

namespace lorvane {

class LanczosReducer final : public RowSink {
 public:
  // Which horizontal pass runs: the fastest the processor has, or the plain
  // loops (for tests of the loops on any processor).
  enum class Kernel { fastest, plain };

  // Reduces `source` to `target`, keeping `bands` (1 to 4) bands of each
  // pixel. Each source row holds source.width pixels of `pixel_step` bytes
  // (0: `bands`), the first `bands` of which are used: so 4-byte RGBX rows
  // can be fed for RGB. Throws std::invalid_argument ("bad sizes") when a
  // side is below 1, `target` is larger than `source` on either axis,
  // `bands` is not 1 to 4, or `pixel_step` is below `bands`.
  LanczosReducer(ImageSize source, ImageSize target, int bands, int pixel_step = 0,
                 Kernel kernel = Kernel::fastest);

  // Takes the next source row, top to bottom. Rows beyond source.height are
  // ignored.
  void add_row(const std::uint8_t* row) override;

  // True once every target row has been written.
  [[nodiscard]] bool done() const;

  // target.width * target.height * bands bytes, rows top to bottom; complete
  // once done().
  [[nodiscard]] const std::vector<std::uint8_t>& pixels() const { return m_pixels; }

  // The filter of one axis: for each target index, its first source index,
  // its number of taps and where its weights begin.
  struct AxisFilter {
    std::vector<std::int64_t> first;
    std::vector<std::int64_t> count;
    std::vector<std::int64_t> offset;  // into weights
    std::vector<float> weights;
  };

  // One target pixel of the horizontal pass: its taps taken two source
  // pixels at a time, each pair's weights spread over 8 floats
  // (w0 w0 w0 w0 w1 w1 w1 w1), the last pair padded with zero weights.
  struct PairedTaps {
    std::int32_t first_float;  // index of its first source float
    std::int32_t pairs;
    std::int32_t weights;  // index of its first weight
  };

 private:
  void widen(const std::uint8_t* row, float* out) const;
  void reduce_batch();
  void add_reduced_row(std::int64_t y, const float* reduced);
  void open_rows_up_to(std::int64_t y);
  void finish_row(std::int64_t target_row, const std::vector<float>& sums);

  ImageSize m_source;
  ImageSize m_target;
  int m_bands;
  int m_pixel_step;
  Kernel m_kernel;
  std::vector<PairedTaps> m_taps;
  std::vector<float> m_tap_weights;
  AxisFilter m_vertical;
  std::int64_t m_next_source_row = 0;
  std::int64_t m_first_open = 0;          // first target row not yet written
  std::int64_t m_opened = 0;              // target rows whose sums have begun
  std::deque<std::vector<float>> m_sums;  // one per open target row
  std::vector<std::vector<float>> m_spare;
  std::int64_t m_batch_first = 0;  // source row of the batch's first row
  std::int64_t m_batch_rows = 0;   // rows waiting in the batch
  std::vector<float> m_wide;       // the batch's source rows, 4 floats a pixel
  std::vector<float> m_narrow;     // the same rows reduced horizontally
  std::vector<std::uint8_t> m_pixels;
};

// Exposed for tests: the filter reducing `source_size` samples to
// `target_size`.
[[nodiscard]] LanczosReducer::AxisFilter make_lanczos_filter(std::int64_t source_size,
                                                             std::int64_t target_size);

}  // namespace lorvane
