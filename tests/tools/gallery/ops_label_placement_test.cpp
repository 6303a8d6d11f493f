// Where the gallery puts its tag labels: never on each other, inside the
// frame, as near their box as the others allow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/gallery/label_placement.hpp"

namespace lorvane::ops {
namespace {

using Placed = std::vector<std::optional<LabelRect>>;

// Checks each placed label against the frame, with 1e-9 of slack for rounding, and against every
// later placed label. Labels left out are skipped.
void expect_apart_and_inside(const Placed& placed, double w, double h) {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (!placed[i]) {
      continue;
    }
    const LabelRect& a = *placed[i];
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.w, w + 1e-9);
    EXPECT_LE(a.y + a.h, h + 1e-9);
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      if (placed[j]) {
        EXPECT_FALSE(overlaps(a, *placed[j])) << "labels " << i << " and " << j;
      }
    }
  }
}

// Each case gives the wished-for rectangles as x, y, w, h and the exact result, compared with ==.
TEST(LabelPlacement, MovesALabelOnlyAsFarAsItMust) {
  struct Case {
    const char* what;
    std::vector<LabelRect> wanted;
    Placed expected;
  };
  const double W = 300;
  const double H = 200;
  // A 0.5 gap separates pushed labels: 10 + 18 + 0.5 = 28.5, then 28.5 + 18.5 = 47. At the bottom,
  // 182 + 18 meets H = 200, so the second goes up to 182 - 18.5 = 163.5. The one beyond the frame
  // moves to x = 300 - 50 = 250 and y = 200 - 18 = 182. A 400 wide label cannot fit in 300 at all.
  const std::vector<Case> cases = {
      {"apart: each at its wish",
       {{10, 10, 50, 18}, {100, 100, 50, 18}},
       {LabelRect{10, 10, 50, 18}, LabelRect{100, 100, 50, 18}}},
      {"same spot: the second just below the first",
       {{10, 10, 50, 18}, {10, 10, 40, 18}},
       {LabelRect{10, 10, 50, 18}, LabelRect{10, 28.5, 40, 18}}},
      {"three on one spot stack downwards",
       {{10, 10, 50, 18}, {10, 10, 50, 18}, {10, 10, 50, 18}},
       {LabelRect{10, 10, 50, 18}, LabelRect{10, 28.5, 50, 18}, LabelRect{10, 47, 50, 18}}},
      {"half covering: pushed below",
       {{10, 10, 50, 18}, {30, 15, 50, 18}},
       {LabelRect{10, 10, 50, 18}, LabelRect{30, 28.5, 50, 18}}},
      {"at the bottom edge: goes up instead",
       {{10, 182, 50, 18}, {10, 182, 50, 18}},
       {LabelRect{10, 182, 50, 18}, LabelRect{10, 163.5, 50, 18}}},
      {"beyond the frame: pulled inside", {{290, 195, 50, 18}}, {LabelRect{250, 182, 50, 18}}},
      {"wider than the frame: left out", {{0, 0, 400, 18}}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    const Placed placed = place_labels(c.wanted, W, H);
    EXPECT_EQ(placed, c.expected) << c.what;
    expect_apart_and_inside(placed, W, H);
  }
}

// Labels are placed in the order given, so once the frame is full, it is the last ones that are
// left out.
TEST(LabelPlacement, AFullFrameLeavesTheRestOut) {
  // A frame with room for exactly two rows of two labels.
  const std::vector<LabelRect> wanted(6, LabelRect{0, 0, 50, 18});
  const Placed placed = place_labels(wanted, 101, 37);
  EXPECT_EQ(
      std::count_if(placed.begin(), placed.end(), [](const auto& p) { return p.has_value(); }), 4);
  EXPECT_FALSE(placed[4].has_value());
  EXPECT_FALSE(placed[5].has_value());
  expect_apart_and_inside(placed, 101, 37);
}

// 24 labels wish for spots within 14 by 15 pixels of the corner, with widths from 40 to 92, in the
// 300 x 225 frame.
TEST(LabelPlacement, ManyLabelsOnOneCornerNeverOverlap) {
  std::vector<LabelRect> wanted;
  for (int i = 0; i < 24; ++i) {
    wanted.push_back(
        {static_cast<double>(i % 3) * 7, static_cast<double>(i % 4) * 5, 40.0 + (i % 5) * 13, 18});
  }
  const Placed placed = place_labels(wanted, 300, 225);
  expect_apart_and_inside(placed, 300, 225);
  // Every one of them still finds room.
  EXPECT_EQ(
      std::count_if(placed.begin(), placed.end(), [](const auto& p) { return p.has_value(); }), 24);
}

TEST(LabelPlacement, WidthCoversTheTextGenerously) {
  // An empty text gets only the padding, 8 at size 12.
  EXPECT_EQ(label_width("", 12), 8);
  // 3 x 0.66 x 12 = 23.76 plus 8 is 31.76, rounded to 32.
  EXPECT_EQ(label_width("dog", 12), 32);  // 3 x 0.66 em + padding
  // 12 for "m" plus 2 x 7.92 plus 8 is 35.84, rounded to 36.
  EXPECT_EQ(label_width("man", 12), 36);  // "m" a full em
  EXPECT_GT(label_width("DOG", 12), label_width("dog", 12));
  // 12 plus the padding of 8 gives 20.
  EXPECT_EQ(label_width("\xE7\x8A\xAC", 12), 20);  // one CJK character, a full em
}

}  // namespace
}  // namespace lorvane::ops
