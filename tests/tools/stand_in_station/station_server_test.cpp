// The stand-in station over real loopback HTTP, asked about a white picture
// with a red square and a blue circle drawn by the image library.
#include <cmath>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tools/drawn_images.hpp"
#include "tests/tools/station_fixture.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sent as the query question, word for word. The answer is expected back as the text of a JSON
// array.
constexpr std::string_view k_object_list_question =
    "List up to 16 distinct objects visible in this image. Respond with ONLY a JSON array. Each "
    "item should be a "
    "short noun or noun phrase (1-2 words), lowercase, with no colors, counts, or adjectives. "
    "Example: "
    "[\"person\",\"dog\",\"coffee table\"].";

// Uses the default fail_every of 0, so no request in these tests is failed on purpose.
class StandInStation : public StationFixture {
 protected:
  const SquareAndCircle m_drawn = draw_square_and_circle();

  // A missing key records a test failure and returns -1, so the box checks fail instead of
  // dereferencing null.
  double number(const JsonValue& object, const char* key) const {
    const JsonValue* value = object.find(key);
    EXPECT_NE(value, nullptr) << key;
    return value == nullptr ? -1.0 : value->as_double();
  }

  // Expects `box` (unit coordinates) to cover `drawn` within `pixels`.
  void expect_box_near(const JsonValue& box, const DrawnBox& drawn, double pixels) const {
    // Box values are unit coordinates, scaled here to pixels. For example, an x_min of 0.25 on the
    // 512-pixel width is 128 pixels, compared with drawn.left within the given number of pixels.
    EXPECT_NEAR(number(box, "x_min") * m_drawn.width, drawn.left, pixels) << to_json_text(box);
    EXPECT_NEAR(number(box, "y_min") * m_drawn.height, drawn.top, pixels) << to_json_text(box);
    EXPECT_NEAR(number(box, "x_max") * m_drawn.width, drawn.right, pixels) << to_json_text(box);
    EXPECT_NEAR(number(box, "y_max") * m_drawn.height, drawn.bottom, pixels) << to_json_text(box);
  }
};

std::vector<std::string> texts(const JsonValue& array) {
  std::vector<std::string> items;
  for (const JsonValue& item : array.as_array()) {
    items.push_back(item.as_string());
  }
  return items;
}

// The three lengths are asked in order, and each caption must be strictly longer than the one
// before. previous_size starts at 0, so the short caption only has to be non-empty.
TEST_F(StandInStation, CaptionNamesColoursAndShapesAtEveryLength) {
  struct Case {
    std::string length;
    std::string must_contain;
  };
  const std::vector<Case> cases = {
      {"short", "on white."},
      {"normal", "A 512x384 image with a red square and a blue circle on a white background."},
      {"long", "The main colours are white, red and blue."},
  };
  std::size_t previous_size = 0;
  for (const Case& c : cases) {
    const StationReplyText reply = ask("caption", "length", c.length, m_drawn.png);
    ASSERT_EQ(reply.status, 200) << c.length << ": " << reply.body;
    EXPECT_EQ(reply.content_type, "application/json");
    const std::string caption = reply.json.find("caption")->as_string();
    for (const char* word : {"red", "blue", "square", "circle"}) {
      EXPECT_THAT(caption, HasSubstr(word)) << c.length;
    }
    EXPECT_THAT(caption, HasSubstr(c.must_contain)) << c.length;
    EXPECT_GT(caption.size(), previous_size)
        << c.length << " is not longer than the length before it";
    previous_size = caption.size();
  }
}

TEST_F(StandInStation, ObjectListAnswerIsJsonArrayOfShapesLargestFirst) {
  const StationReplyText reply =
      ask("query", "question", std::string(k_object_list_question), m_drawn.png);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The answer field is a string holding JSON, so it is parsed a second time to get the array.
  const JsonValue answer = parse_json(reply.json.find("answer")->as_string());
  // "Largest first" means the square must come before the circle.
  EXPECT_THAT(texts(answer), ElementsAre("square", "circle"));

  // The "up to N" count caps the list, so N = 1 keeps only the largest shape.
  const StationReplyText one =
      ask("query", "question", "List up to 1 distinct objects visible.", m_drawn.png);
  EXPECT_THAT(texts(parse_json(one.json.find("answer")->as_string())), ElementsAre("square"));
}

TEST_F(StandInStation, TitleQuestionGetsAFewPlainWords) {
  const StationReplyText reply = ask("query", "question",
                                     "Give a short descriptive title for this image suitable as a "
                                     "filename. Respond with ONLY the title "
                                     "words (no punctuation, no quotes), max 6 words.",
                                     m_drawn.png);
  EXPECT_EQ(reply.json.find("answer")->as_string(), "Red square and blue circle");
}

TEST_F(StandInStation, DetectBoxesTheNamedShapeOrColourWithinTwoPixels) {
  const StationReplyText square = ask("detect", "object", "square", m_drawn.png);
  ASSERT_EQ(square.status, 200) << square.body;
  const JsonValue::Array& boxes = square.json.find("objects")->as_array();
  ASSERT_EQ(boxes.size(), 1u) << square.body;
  expect_box_near(boxes[0], m_drawn.square, 2.0);
  // The score must be exactly 0.9, not just close to it.
  EXPECT_EQ(*boxes[0].find("score"), JsonValue(0.9));

  // "Blue" names a colour, not a shape, and has a capital letter. It is still expected to find the
  // one blue region, the circle.
  const StationReplyText blue = ask("detect", "object", "Blue", m_drawn.png);
  ASSERT_EQ(blue.json.find("objects")->as_array().size(), 1u) << blue.body;
  expect_box_near(blue.json.find("objects")->as_array()[0], m_drawn.circle, 2.0);
}

TEST_F(StandInStation, SegmentOutlineLiesOnOrInsideTheRegionBox) {
  const StationReplyText reply = ask("segment", "object", "circle", m_drawn.png);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const JsonValue& bbox = *reply.json.find("bbox");
  expect_box_near(bbox, m_drawn.circle, 2.0);

  // The path is read as space-separated tokens: "M x y", then "L x y" repeated, ending with "Z".
  // Each point must lie inside the returned bbox.
  std::istringstream path(reply.json.find("path")->as_string());
  std::string command;
  std::size_t points = 0;
  bool closed = false;
  while (path >> command) {
    if (command == "Z") {
      closed = true;
      break;
    }
    // The first command must be M and every later one L. Any other token stops the loop through
    // ASSERT.
    ASSERT_TRUE(command == (points == 0 ? "M" : "L")) << command;
    double x = 0.0;
    double y = 0.0;
    ASSERT_TRUE(path >> x >> y);
    EXPECT_GE(x, number(bbox, "x_min"));
    EXPECT_LE(x, number(bbox, "x_max"));
    EXPECT_GE(y, number(bbox, "y_min"));
    EXPECT_LE(y, number(bbox, "y_max"));
    ++points;
  }
  // An outline must be closed with Z and have between 8 and 64 points.
  EXPECT_TRUE(closed);
  EXPECT_GE(points, 8u);
  EXPECT_LE(points, 64u);
}

TEST_F(StandInStation, UnknownObjectGetsNoBoxesAndNoOutline) {
  const StationReplyText detect = ask("detect", "object", "dog", m_drawn.png);
  EXPECT_EQ(detect.status, 200);
  EXPECT_EQ(detect.body, R"({"objects": []})");
  // The red region is the square, so "red circle" matches no region. The error object is compared
  // as exact text.
  const StationReplyText segment = ask("segment", "object", "red circle", m_drawn.png);
  EXPECT_EQ(segment.body, R"({"error": "object not found"})");
}

TEST_F(StandInStation, UnusableRequestsGetAnErrorObjectAndTheStationGoesOn) {
  struct Case {
    std::string op;
    std::string body;
    std::string error_part;
  };
  // Each case breaks a different rule: the image URL form, Base64, image decoding, a missing or
  // mistyped field, a non-object body, and a body that is not JSON.
  const std::vector<Case> cases = {
      {"caption", R"({"length": "normal", "image_url": "https://example.com/a.png"})", "data URL"},
      {"caption", R"({"image_url": "/srv/a.png"})", "not a data URL"},
      {"caption", R"({"image_url": "data:image/png,rawbytes"})", "not a Base64 data URL"},
      {"caption", R"({"image_url": "data:image/png;base64,@@@@"})", "not valid Base64"},
      {"caption", R"({"image_url": "data:image/png;base64,bm90IGFuIGltYWdl"})",
       "cannot decode image"},
      {"detect", R"({"image_url": "data:image/png;base64,bm90IGFuIGltYWdl"})",
       "missing \"object\""},
      {"query", R"({"question": 5, "image_url": ""})", "\"question\" must be a string"},
      {"segment", R"(["object", "image_url"])", "body must be a JSON object"},
      {"caption", "{", "body is not JSON"},
  };
  for (const Case& c : cases) {
    const StationReplyText reply = post(c.op, c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    ASSERT_TRUE(reply.json.is_object()) << c.body << " -> " << reply.body;
    EXPECT_THAT(reply.json.find("error")->as_string(), HasSubstr(c.error_part)) << c.body;
  }
  // After nine bad requests, a good one must still get 200.
  EXPECT_EQ(ask("caption", "length", "normal", m_drawn.png).status, 200);
}

TEST_F(StandInStation, LogsOneLinePerRequest) {
  (void)ask("caption", "length", "normal", m_drawn.png);
  (void)ask("detect", "object", "square", m_drawn.png);
  (void)post("caption", "{");
  // The log holds one line per request, in request order. The failing request's line carries the
  // status and the error text.
  EXPECT_THAT(
      log_lines(),
      ElementsAre(
          "[standin] caption 512x384 -> A 512x384 image with a red square and a blue circle "
          "on a white background.",
          "[standin] detect 512x384 square -> 1 box",
          HasSubstr("[standin] caption -> 400 body is not JSON")));
}

class StandInStationFailingEverySecond : public StationFixture {
 protected:
  // Passing 2 makes the station fail every second request.
  StandInStationFailingEverySecond() : StationFixture(2) {}
};

TEST_F(StandInStationFailingEverySecond, AnswersEverySecondRequestWithQueueIsFull) {
  const std::string png = draw_square_and_circle().png;
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    const StationReplyText reply = ask("caption", "length", "normal", png);
    statuses.push_back(reply.status);
    if (reply.status == 503) {
      EXPECT_EQ(reply.body, R"({"error": "queue is full"})");
    }
  }
  // Four requests give 200, 503, 200, 503: the second and fourth are the ones failed.
  EXPECT_THAT(statuses, ElementsAre(200, 503, 200, 503));
}

}  // namespace
}  // namespace lorvane::test
