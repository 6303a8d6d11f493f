/*
 * Tests LanczosReducer, which takes an image one row at a time and hands back a smaller one,
 * against a double-precision separable Lanczos-3 reference. The reference reduces horizontally,
 * then vertically; it drops taps that fall outside the image and renormalises the rest. noise
 * draws hard stripes so that the filter overshoots past 0 and 255, which exercises the reducer's
 * clamping. reduce checks that done() turns true only after the last source row.
 */
#include "worker/providers/image_lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The Lanczos-3 kernel sinc(x) sinc(x/3), written out. It is zero at every non-zero integer, e.g.
// x = 1, and zero from 3 outward. x = 0 is handled apart to avoid 0/0.
double lanczos3(double x) {
  if (x == 0.0) {
    return 1.0;
  }
  if (std::abs(x) >= 3.0) {
    return 0.0;
  }
  return 3.0 * std::sin(M_PI * x) * std::sin(M_PI * x / 3.0) / (M_PI * M_PI * x * x);
}

// Double-precision reference, one axis: taps within three lobes of the
// widened filter around (o + 0.5) * factor, taps outside the image dropped.
std::vector<double> reduce_axis(const std::vector<double>& in, int w, int h, int bands,
                                bool horizontal, int n_out) {
  const int n_in = horizontal ? w : h;
  const int out_w = horizontal ? n_out : w;
  const int out_h = horizontal ? h : n_out;
  // The filter is widened by factor. For 97 to 31 columns, factor is about 3.13, so taps reach
  // about 9.4 inputs either side.
  const double factor = double(n_in) / n_out;
  std::vector<double> out(std::size_t(out_w) * out_h * bands);
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      const int o = horizontal ? x : y;
      // Output o's pixel centre in input coordinates, with input i centred at i + 0.5. With factor
      // 2, output 0 is centred at 1.0, between inputs 0 and 1.
      const double centre = (o + 0.5) * factor;
      for (int b = 0; b < bands; ++b) {
        double sum = 0;
        double total = 0;
        // Every input is visited, but lanczos3 gives zero beyond three widened lobes, so only the
        // near ones carry weight.
        for (int i = 0; i < n_in; ++i) {
          const double weight = lanczos3((i + 0.5 - centre) / factor);
          const int sx = horizontal ? i : x;
          const int sy = horizontal ? y : i;
          sum += weight * in[(std::size_t(sy) * w + sx) * bands + b];
          total += weight;
        }
        // Dividing by the weight total makes the kept weights sum to one after the edge taps are
        // gone, so a flat input stays flat.
        out[(std::size_t(y) * out_w + x) * bands + b] = sum / total;
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> noise(int w, int h, int bands, std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(std::size_t(w) * h * bands);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1664525U + 1013904223U;
    // Hard black/white stripes with noise: overshoots past 0 and 255.
    const int stripe = (i / bands / 5) % 2 == 0 ? 250 : 5;
    pixels[i] = static_cast<std::uint8_t>(std::clamp(stripe + int(seed >> 28) - 8, 0, 255));
  }
  return pixels;
}

std::vector<std::uint8_t> reduce(const std::vector<std::uint8_t>& pixels, ImageSize source,
                                 ImageSize target, int bands,
                                 LanczosReducer::Kernel kernel = LanczosReducer::Kernel::fastest) {
  LanczosReducer reducer(source, target, bands, 0, kernel);
  for (std::int64_t y = 0; y < source.height; ++y) {
    EXPECT_FALSE(reducer.done());
    // Rows are packed, width * bands bytes apart.
    reducer.add_row(pixels.data() + y * source.width * bands);
  }
  EXPECT_TRUE(reducer.done());
  return reducer.pixels();
}

struct Case {
  ImageSize source;
  ImageSize target;
  int bands;
};

TEST(LanczosReducer, MatchesDoublePrecisionReferenceWithinRounding) {
  const Case cases[] = {
      {{97, 61}, {31, 20}, 3},  // non-integer factors, different per axis
      {{120, 90}, {10, 8}, 3},  // large reduction, wide filter
      {{64, 48}, {64, 12}, 1},  // one axis kept
      {{50, 7}, {3, 1}, 3},     // one output row, taps cut at both edges
      {{40, 30}, {40, 30}, 3},  // kept size: an exact copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.width) + "x" + std::to_string(c.source.height) + " -> " +
                 std::to_string(c.target.width) + "x" + std::to_string(c.target.height));
    const std::vector<std::uint8_t> pixels =
        noise(int(c.source.width), int(c.source.height), c.bands, 7);
    const std::vector<double> wide =
        reduce_axis(std::vector<double>(pixels.begin(), pixels.end()), int(c.source.width),
                    int(c.source.height), c.bands, true, int(c.target.width));
    const std::vector<double> exact = reduce_axis(wide, int(c.target.width), int(c.source.height),
                                                  c.bands, false, int(c.target.height));
    // The processor's fastest horizontal pass and the plain loops.
    for (const auto kernel : {LanczosReducer::Kernel::fastest, LanczosReducer::Kernel::plain}) {
      SCOPED_TRACE(kernel == LanczosReducer::Kernel::plain ? "plain" : "fastest");
      const std::vector<std::uint8_t> got = reduce(pixels, c.source, c.target, c.bands, kernel);
      ASSERT_EQ(got.size(), exact.size());
      double mean = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        // The reducer's 8-bit output cannot go past 0 or 255, so the reference is clamped before
        // comparing.
        const double expected = std::clamp(exact[i], 0.0, 255.0);
        // Each sample must be within rounding of the exact value. The mean below catches a bias,
        // such as truncation, that a per-sample bound alone would let through.
        ASSERT_NEAR(got[i], expected, 0.5 + 1e-3) << "sample " << i;
        mean += got[i] - expected;
      }
      EXPECT_LE(std::abs(mean / double(got.size())), 0.05);
      if (c.source == c.target) {
        EXPECT_EQ(got, pixels);
      }
    }
  }
}

TEST(LanczosReducer, ReadsTheFirstBandsOfWiderPixels) {
  // RGB, and the same pixels with a fourth byte that must not matter.
  const std::vector<std::uint8_t> rgb = noise(123, 77, 3, 5);
  std::vector<std::uint8_t> rgbx;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    // The fourth byte varies with i, so it differs from pixel to pixel; the result must still
    // equal the three-byte reduction.
    rgbx.insert(rgbx.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<std::uint8_t>(i * 13)});
  }
  LanczosReducer reducer({123, 77}, {40, 25}, 3, 4);
  for (int y = 0; y < 77; ++y) {
    reducer.add_row(rgbx.data() + y * 123 * 4);
  }
  ASSERT_TRUE(reducer.done());
  EXPECT_EQ(reducer.pixels(), reduce(rgb, {123, 77}, {40, 25}, 3));
}

TEST(LanczosReducer, IgnoresRowsPastTheEnd) {
  const std::vector<std::uint8_t> pixels = noise(30, 20, 3, 3);
  LanczosReducer reducer({30, 20}, {10, 5}, 3);
  for (int y = 0; y < 20; ++y) {
    reducer.add_row(pixels.data() + y * 90);
  }
  const std::vector<std::uint8_t> first = reducer.pixels();
  // A row after the last one changes nothing.
  reducer.add_row(std::vector<std::uint8_t>(90, 0).data());
  EXPECT_TRUE(reducer.done());
  EXPECT_EQ(reducer.pixels(), first);
}

TEST(LanczosReducer, RefusesBadSizesOrBands) {
  const Case cases[] = {
      {{10, 10}, {11, 5}, 3}, {{10, 10}, {5, 0}, 3}, {{10, 10}, {5, 5}, 0}, {{10, 10}, {5, 5}, 5}};
  for (const Case& c : cases) {
    EXPECT_THAT([&] { LanczosReducer reducer(c.source, c.target, c.bands); },
                ThrowsMessage<std::invalid_argument>(HasSubstr("bad sizes")));
  }
}

}  // namespace
}  // namespace lorvane
