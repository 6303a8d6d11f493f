/*
 * Checks the bbox record text the worker stores for a tag, the reader that takes boxes back out of
 * it, and the object-list question and detect budget derived from top_n. The record tests compare
 * whole texts, so they fix member order, number formatting, and the byte-for-byte copy of the raw
 * detect response.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "worker/common/json_reader.hpp"
#include "worker/tagging/object_list_question.hpp"
#include "worker/tagging/tag_box_record.hpp"

namespace lorvane::tagging {
namespace {

TEST(TagBoxRecord, WritesMembersInOrderWithRawResponseWhole) {
  const std::string raw_text =
      R"({"objects": [{"y_max": 1, "x_min": 0.25, "y_min": 0.5, "x_max": 0.75, "score": 12345678901234567890123}], )"
      R"("label": "caf\u00e9", "n": 2.0})";
  const JsonValue raw = parse_json(raw_text);
  TagBoxRecord record{"dog", extract_detect_boxes(raw), raw, std::nullopt};
  const std::string boxes =
      R"([{"x": 0.25, "y": 0.5, "w": 0.5, "h": 0.5, "x_min": 0.25, "y_min": 0.5, "x_max": 0.75, "y_max": 1.0, )"
      R"("score": 12345678901234567890123}])";
  // The box is derived from its corners: w = 0.75 - 0.25 = 0.5 and h = 1 - 0.5 = 0.5. The huge
  // score keeps all its digits, and the raw text appears unchanged, escape and 2.0 included.
  EXPECT_EQ(to_bbox_json(record),
            R"({"tag": "dog", "boxes": )" + boxes + R"(, "raw": )" + raw_text + "}");

  // segment_bbox is written only when set, after raw, and 1e-5 comes out as 1e-05.
  record.segment_bbox = SegmentBBox{0, 0.5, 1, 1e-5};
  EXPECT_EQ(to_bbox_json(record),
            R"({"tag": "dog", "boxes": )" + boxes + R"(, "raw": )" + raw_text +
                R"(, "segment_bbox": {"x_min": 0.0, "y_min": 0.5, "x_max": 1.0, "y_max": 1e-05}})");
}

// What the worker writes, the tools read back: every written box, and
// nothing from a record that is not one.
TEST(TagBoxRecord, StoredBoxesReadBackAsWritten) {
  const JsonValue raw = parse_json(
      R"({"objects": [{"x": 0.125, "y": 0.25, "w": 0.5, "h": 0.75}, {"x": 10, "y": 20, "w": 30, "h": 40}]})");
  // Boxes given as x, y, w, h are taken as they are; the second is not scaled into the unit
  // square.
  const TagBoxRecord record{"dog", extract_detect_boxes(raw), raw, SegmentBBox{0, 0, 1, 1}};
  const auto boxes = read_stored_boxes(to_bbox_json(record));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ((std::vector<double>{boxes[0].x, boxes[0].y, boxes[0].w, boxes[0].h}),
            (std::vector<double>{0.125, 0.25, 0.5, 0.75}));
  EXPECT_EQ((std::vector<double>{boxes[1].x, boxes[1].y, boxes[1].w, boxes[1].h}),
            (std::vector<double>{10, 20, 30, 40}));

  // Each of these must read as no boxes: absent or unparseable text, a non-object, boxes that are
  // not an array, entries with zero width, a missing member or a bare number, and a value that
  // overflows a double.
  const std::optional<std::string> not_records[] = {
      std::nullopt,
      "",
      "not json",
      "[]",
      R"({"boxes": {}})",
      R"({"boxes": [{"x": 0, "y": 0, "w": 0, "h": 1}, {"x": 0, "y": 0, "w": 1}, 7]})",
      R"({"boxes": [{"x": 1e999, "y": 0, "w": 1, "h": 1}]})"};
  for (const auto& text : not_records) {
    EXPECT_TRUE(read_stored_boxes(text).empty()) << text.value_or("<null>");
  }
}

TEST(ObjectListQuestion, AsksForTwiceTopNObjects) {
  const std::string tail =
      " distinct objects visible in this image. Respond with ONLY a JSON array. Each item should "
      "be a short "
      "noun or noun phrase (1-2 words), lowercase, with no colors, counts, or adjectives. Example: "
      "[\"person\",\"dog\",\"coffee table\"].";
  // The asked count is twice top_n, computed without int64 overflow: the max doubles to
  // 18446744073709551614 and the min to -18446744073709551616, and zero and negatives are written
  // doubled.
  const std::pair<std::int64_t, std::string> cases[] = {
      {8, "16"},
      {0, "0"},
      {-3, "-6"},
      {100, "200"},
      {std::numeric_limits<std::int64_t>::max(), "18446744073709551614"},
      {std::numeric_limits<std::int64_t>::min(), "-18446744073709551616"},
  };
  for (const auto& [top_n, n] : cases) {
    EXPECT_EQ(object_list_question(top_n), "List up to " + n + tail) << top_n;
  }
}

TEST(ObjectListQuestion, TryBudgetIsAtLeast24AndSaturates) {
  // Three tries per wanted tag with a floor of 24: 9 gives 27, 8 gives 24, negatives give 24, and
  // the int64 max saturates at the size_t max.
  const std::pair<std::int64_t, std::size_t> cases[] = {
      {8, 24},
      {0, 24},
      {-5, 24},
      {9, 27},
      {100, 300},
      {std::numeric_limits<std::int64_t>::min(), 24},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::size_t>::max()},
  };
  for (const auto& [top_n, budget] : cases) {
    EXPECT_EQ(detect_try_budget(top_n), budget) << top_n;
  }
}

}  // namespace
}  // namespace lorvane::tagging
