/*
 * Checks two helpers that shrink an image size: round_half_even sends exact halves to the even
 * neighbour, and target_size scales both sides so the longer one meets a positive limit. It rounds
 * the scaled shorter side with round_half_even and never lets it fall below 1.
 */
#include "worker/providers/image_target_size.hpp"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Only exact halves go to the even neighbour: 2.4999 and 2.5001 fall either side of the half and
// round normally.
TEST(ImageTargetSize, RoundsExactHalvesToEven) {
  const double cases[][2] = {{500.5, 500}, {501.5, 502}, {150.5, 150}, {0.5, 0},
                             {2.4999, 2},  {2.5001, 3},  {7.0, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(round_half_even(c[0]), c[1]) << c[0];
  }
}

struct Case {
  ImageSize source;
  std::int64_t limit;
  ImageSize expected;
};

TEST(ImageTargetSize, ReducesOnlyWhenLongerSideIsAboveLimit) {
  // 640x480 with limit 512 scales by 512/640 = 0.8, so 480 becomes 384. A limit of zero or below
  // leaves the size untouched.
  const Case cases[] = {
      {{640, 480}, 512, {512, 384}},
      {{301, 512}, 256, {150, 256}},     // 150.5 goes to the even 150
      {{512, 300}, 512, {512, 300}},     // equal to the limit: kept
      {{513, 300}, 512, {512, 299}},     // 299.4152...
      {{4000, 3000}, 0, {4000, 3000}},   // no limit
      {{4000, 3000}, -7, {4000, 3000}},  // no limit
      {{3000, 2}, 512, {512, 1}},        // 0.34 raised to 1
      {{5000, 1}, 10, {10, 1}},
      {{1003, 1001}, 501, {501, 500}},  // 500.0009... and 500.0
      {{1, 1}, 1, {1, 1}},
      {{2, 1}, 1, {1, 1}},  // 0.5 goes to 0, raised to 1
  };
  for (const Case& c : cases) {
    const ImageSize got = target_size(c.source, c.limit);
    EXPECT_EQ(got, c.expected) << c.source.width << "x" << c.source.height << " limit " << c.limit
                               << " gave " << got.width << "x" << got.height;
  }
}

}  // namespace
}  // namespace lorvane
