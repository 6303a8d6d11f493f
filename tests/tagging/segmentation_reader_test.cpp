/*
 * Pins how extract_segment_svg and extract_segment_bbox read segment responses of varying shape.
 * The outline comes either from ready-made SVG text or from a path wrapped into a fixed one-line
 * document, and the tables fix which member wins when several are present. The box reader is
 * checked through its JSON text, so number formatting is covered too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/tagging/segmentation_reader.hpp"

namespace lorvane::tagging {
namespace {

// Expected document for a path d, with the same fixed header and white fill the reader uses, so
// table rows need name only the path.
std::string wrapped(const std::string& d) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\" "
         "preserveAspectRatio=\"none\">"
         "<path d=\"" +
         d + "\" fill=\"white\" /></svg>";
}

// The outline of a response whose only member is the path `path`.
std::optional<std::string> outline_of_path(const std::string& path) {
  return extract_segment_svg(JsonValue::object({{"path", path}}));
}

TEST(SegmentationReader, WrapsPathIntoOneLineDocument) {
  // Whitespace around the path is trimmed before wrapping, and a path that is blank after
  // trimming, the escaped byte sequence included, gives no outline.
  EXPECT_EQ(
      outline_of_path(" M 0 0 L 1 0 L 1 1 Z\n"),
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\">"
      "<path d=\"M 0 0 L 1 0 L 1 1 Z\" fill=\"white\" /></svg>");
  // Double quotes inside the path become single quotes; angle brackets and ampersands pass through
  // unchanged.
  EXPECT_EQ(outline_of_path(R"(M0 0"/><script>&)"), wrapped("M0 0'/><script>&"));
  EXPECT_EQ(outline_of_path(" \t\xe3\x80\x80"), std::nullopt);
  EXPECT_EQ(outline_of_path(""), std::nullopt);
}

TEST(SegmentationReader, FindsOutlineByPreference) {
  const std::string doc = "<svg viewBox=\"0 0 1 1\"></svg>";
  // A bare string is trimmed and taken as is. In an object the order is svg, mask_svg, result,
  // then output, where svg and mask_svg count only as strings starting with lowercase <svg. A
  // result object is searched first for its own svg and path; a blank string path there ends the
  // search with nothing, while a non-string one falls back to the top-level path. Arrays, null,
  // numbers and booleans give nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"("  <svg a='1'></svg>\n")", "<svg a='1'></svg>"},
      {R"("  not an svg ")", "not an svg"},
      {R"(" \n ")", std::nullopt},
      {R"({"svg": " <svg x='1'/> "})", "<svg x='1'/>"},
      {R"({"svg": "<SVG x='1'/>"})", std::nullopt},
      {R"({"svg": "<SVG/>", "mask_svg": "<svg m='1'/>"})", "<svg m='1'/>"},
      {R"({"svg": 5, "mask_svg": "<svg m='1'/>", "output": "<svg o='1'/>"})", "<svg m='1'/>"},
      {R"({"output": "<svg o='1'/>", "result": "<svg r='1'/>"})", "<svg r='1'/>"},
      {R"({"output": "<svg o='1'/>"})", "<svg o='1'/>"},
      {R"({"result": {"svg": " <svg i='1'/>", "path": "M 0 0"}})", "<svg i='1'/>"},
      {R"({"result": {"svg": "nope", "path": "M 0 0"}, "path": "M 9 9"})", wrapped("M 0 0")},
      {R"({"result": {"path": "  "}, "path": "M 9 9"})", std::nullopt},
      {R"({"result": {"path": 5}, "path": "M 9 9"})", wrapped("M 9 9")},
      {R"({"path": "M 0 0 L 1 0 L 1 1 Z"})", wrapped("M 0 0 L 1 0 L 1 1 Z")},
      {R"({"path": "M \"0\" 0"})", wrapped("M '0' 0")},
      {R"({"path": ["M 0 0"], "bbox": {}})", std::nullopt},
      {"{}", std::nullopt},
      {R"(["<svg/>"])", std::nullopt},
      {"null", std::nullopt},
      {"1", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& [response, outline] : cases) {
    EXPECT_EQ(extract_segment_svg(parse_json(response)), outline) << response;
  }
}

// Going through to_json_value and to_json_text makes the expected texts pin member order and
// number format as well.
std::optional<std::string> bbox_text(const std::string& response) {
  const auto bbox = extract_segment_bbox(parse_json(response));
  if (!bbox) {
    return std::nullopt;
  }
  return to_json_text(to_json_value(*bbox));
}

TEST(SegmentationReader, ReadsBoundingBoxOfResponseOrResult) {
  // Members may come in any order, numeric strings and true are read as numbers (true as 1.0), and
  // reversed corners are kept as given. When result is an object, only its bbox counts, so a
  // top-level bbox is ignored; a string result does not hide it. A missing or null member, or a
  // bbox that is not an object, gives nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"path": "M 0 0", "bbox": {"y_max": 4, "x_min": 1, "x_max": "3", "y_min": 2.5}})",
       R"({"x_min": 1.0, "y_min": 2.5, "x_max": 3.0, "y_max": 4.0})"},
      {R"({"bbox": {"x_min": 5, "y_min": 5, "x_max": 1, "y_max": 1}})",
       R"({"x_min": 5.0, "y_min": 5.0, "x_max": 1.0, "y_max": 1.0})"},
      {R"({"result": {"bbox": {"x_min": 0, "y_min": 0, "x_max": 1, "y_max": true}}})",
       R"({"x_min": 0.0, "y_min": 0.0, "x_max": 1.0, "y_max": 1.0})"},
      {R"({"result": {"svg": "<svg/>"}, "bbox": {"x_min": 0, "y_min": 0, "x_max": 1, "y_max": 1}})",
       std::nullopt},
      {R"({"result": "<svg/>", "bbox": {"x_min": 0, "y_min": 0, "x_max": 1, "y_max": 1}})",
       R"({"x_min": 0.0, "y_min": 0.0, "x_max": 1.0, "y_max": 1.0})"},
      {R"({"bbox": {"x_min": 0, "y_min": 0, "x_max": 1}})", std::nullopt},
      {R"({"bbox": {"x_min": null, "y_min": 0, "x_max": 1, "y_max": 1}})", std::nullopt},
      {R"({"bbox": [0, 0, 1, 1]})", std::nullopt},
      {R"([{"bbox": {"x_min": 0, "y_min": 0, "x_max": 1, "y_max": 1}}])", std::nullopt},
      {R"("bbox")", std::nullopt},
  };
  for (const auto& [response, expected] : cases) {
    EXPECT_EQ(bbox_text(response), expected) << response;
  }
}

}  // namespace
}  // namespace lorvane::tagging
