/*
 * Checks extract_detect_boxes on whole detector responses. boxes_text parses the response,
 * extracts the boxes and writes them with the worker's JSON writer, so each case compares a single
 * text. The cases cover which wrapper key wins, corner shapes against size shapes, skipped
 * elements, the filter on size and the score being copied unchanged. Further tests check responses
 * that hold no array, and show that a bad number in a size-shape element throws for the whole
 * response.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/tagging/detection_reader.hpp"
#include "worker/tagging/response_number.hpp"

namespace lorvane::tagging {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The boxes read from `response_json`, written as the worker stores them.
std::string boxes_text(const std::string& response_json) {
  // The boxes are collected into a JSON array and written with to_json_text, so the expected
  // strings are in the writer's format, with integers written as 1.0.
  JsonValue boxes = JsonValue::array();
  for (const DetectBox& box : extract_detect_boxes(parse_json(response_json))) {
    boxes.push_back(to_json_value(box));
  }
  return to_json_text(boxes);
}

TEST(DetectionReader, ReadsEveryShapeThroughItsWrappers) {
  // Worked example: corners 0.25 to 0.75 and 0.5 to 1 give w 0.5 and h 0.5. Corner input also
  // writes back its corner keys and a null score. A four-number array is read as corners: [10, 20,
  // 30, 60] gives w 20 and h 40.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"objects": [{"x_min": 0.25, "y_min": 0.5, "x_max": 0.75, "y_max": 1}]})",
       R"([{"x": 0.25, "y": 0.5, "w": 0.5, "h": 0.5, "x_min": 0.25, "y_min": 0.5, "x_max": 0.75, "y_max": 1.0, "score": null}])"},
      {R"({"result": {"detections": [[10, 20, 30, 60]]}})",
       R"([{"x": 10.0, "y": 20.0, "w": 20.0, "h": 40.0}])"},
      {R"([{"x": 1, "y": 2, "w": 3, "h": 4, "score": 0.9}])",
       R"([{"x": 1.0, "y": 2.0, "w": 3.0, "h": 4.0, "score": 0.9}])"},
      {R"({"boxes": [{"box": {"x": "1", "y": 2, "w": true, "h": "1e1"}, "score": "high"}]})",
       R"([{"x": 1.0, "y": 2.0, "w": 1.0, "h": 10.0, "score": "high"}])"},
      {R"({"result": [["0", " 0 ", "1e0", true]]})",
       R"([{"x": 0.0, "y": 0.0, "w": 1.0, "h": 1.0}])"},
      // "objects" wins over "boxes" whatever their order; "result" over both.
      {R"({"boxes": [[0, 0, 1, 1]], "objects": [[0, 0, 2, 2]]})",
       R"([{"x": 0.0, "y": 0.0, "w": 2.0, "h": 2.0}])"},
      {R"({"objects": [[0, 0, 2, 2]], "result": {"boxes": [[0, 0, 3, 3]]}})",
       R"([{"x": 0.0, "y": 0.0, "w": 3.0, "h": 3.0}])"},
      // The corner shape takes precedence and is never tried as another.
      {R"([{"x": 0, "y": 0, "w": 5, "h": 5, "x_min": 1, "y_min": 1, "x_max": 2, "y_max": 3}])",
       R"([{"x": 1.0, "y": 1.0, "w": 1.0, "h": 2.0, "x_min": 1.0, "y_min": 1.0, "x_max": 2.0, "y_max": 3.0, "score": null}])"},
      {R"([{"x_min": "abc", "y_min": 0, "x_max": 1, "y_max": 1, "x": 0, "y": 0, "w": 1, "h": 1}])",
       "[]"},
      // Bad corner and array elements are skipped; the others count.
      {R"([{"x_min": "abc", "y_min": 0, "x_max": 1, "y_max": 1}, [0, 0, null, 1], [1, 1, 2, 2]])",
       R"([{"x": 1.0, "y": 1.0, "w": 1.0, "h": 1.0}])"},
      // Not boxes at all.
      {R"([5, "x", null, true, [1, 2, 3], [1, 2, 3, 4, 5], {"x": 1}, {"box": [0, 0, 1, 1]}, {"box": {"x": 0}}])",
       "[]"},
      // Only positive sizes remain; NaN goes, infinity stays.
      {R"([{"x": 0, "y": 0, "w": 0, "h": 1}, {"x_min": 5, "y_min": 0, "x_max": 1, "y_max": 1}, [0, 0, NaN, 1], [0, 0, 1, -1]])",
       "[]"},
      {R"([[0, 0, Infinity, 1]])", R"([{"x": 0.0, "y": 0.0, "w": Infinity, "h": 1.0}])"},
      // The score is copied unchanged, big integers and all.
      {R"([{"x": 0, "y": 0, "w": 1, "h": 1, "score": 123456789012345678901234567890}])",
       R"([{"x": 0.0, "y": 0.0, "w": 1.0, "h": 1.0, "score": 123456789012345678901234567890}])"},
      {R"([{"x": 0, "y": 0, "w": 1, "h": 1, "score": {"b": 1, "a": [null]}}])",
       R"([{"x": 0.0, "y": 0.0, "w": 1.0, "h": 1.0, "score": {"b": 1, "a": [null]}}])"},
  };
  // Streaming the response into each failure message shows which case broke.
  for (const auto& [response, expected] : cases) {
    EXPECT_EQ(boxes_text(response), expected) << response;
  }
}

// A key that is present but null still wins over the keys after it: "objects": null hides a valid
// "boxes". A string holding array text is not parsed.
TEST(DetectionReader, ResponsesWithoutAnArrayGiveNoBoxes) {
  const char* responses[] = {
      "null",
      "true",
      "false",
      "3",
      R"("boxes")",
      "{}",
      R"({"result": null})",
      R"({"result": {"boxes": null}})",
      R"({"objects": null, "boxes": [[0, 0, 1, 1]]})",
      R"({"labels": [[0, 0, 1, 1]]})",
      R"({"result": "[[0, 0, 1, 1]]"})",
      "[]",
  };
  for (const char* response : responses) {
    EXPECT_EQ(boxes_text(response), "[]") << response;
  }
}

// Unlike a bad corner or array element, which is skipped, a bad number in a size-shape element
// throws for the whole response, even after a good element.
TEST(DetectionReader, BadNumberInSizeShapeFailsTheWholeReading) {
  const char* responses[] = {
      R"([[0, 0, 1, 1], {"x": "abc", "y": 0, "w": 1, "h": 1}])",
      R"([{"x": 0, "y": 0, "w": null, "h": 1}, [0, 0, 1, 1]])",
      R"({"objects": [{"box": {"x": 0, "y": 0, "w": {}, "h": 1}, "score": 1}]})",
  };
  for (const char* response : responses) {
    EXPECT_THROW((void)extract_detect_boxes(parse_json(response)), NumberConversionError)
        << response;
  }
  // The message names the text that failed, here "abc".
  EXPECT_THAT(
      [] { (void)extract_detect_boxes(parse_json(R"([{"x": "abc", "y": 0, "w": 1, "h": 1}])")); },
      ThrowsMessage<NumberConversionError>(HasSubstr("abc")));
}

}  // namespace
}  // namespace lorvane::tagging
