/*
 * Pulls an SVG outline and a four-number bounding box out of a segment response JsonValue.
 * extract_segment_svg takes a text response as it is, or hands an object to svg_of_object.
 * svg_of_object searches named members in a fixed order and falls back to wrapping a path through
 * wrap_path_to_svg. extract_segment_bbox reads from a nested "result" object when one is present
 * and converts each corner with try_convert_to_double; to_json_value writes a box back out.
 */
#include "worker/tagging/segmentation_reader.hpp"

#include <algorithm>
#include <string_view>

#include "worker/common/text.hpp"
#include "worker/tagging/response_number.hpp"

namespace lorvane::tagging {
namespace {

// The one-line SVG document of a path over the unit square; nothing for a
// blank path.
std::optional<std::string> wrap_path_to_svg(std::string_view path) {
  std::string d = trim(path);
  if (d.empty()) {
    return std::nullopt;
  }
  // The path goes inside a double-quoted attribute, so its double quotes become apostrophes and
  // cannot end that attribute early.
  std::replace(d.begin(), d.end(), '"', '\'');
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\" "
         "preserveAspectRatio=\"none\"><path d=\"" +
         d + "\" fill=\"white\" /></svg>";
}

// The trimmed text of `value` when it is a text that begins with "<svg".
std::optional<std::string> svg_text(const JsonValue* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  std::string trimmed = trim(value->as_string());
  if (!starts_with(trimmed, "<svg")) {
    return std::nullopt;
  }
  return trimmed;
}

std::optional<std::string> svg_of_object(const JsonValue& response) {
  // A "result" text beginning with "<svg" wins here; a "result" object is only looked into below,
  // after all four keys miss.
  for (const char* key : {"svg", "mask_svg", "result", "output"}) {
    if (auto svg = svg_text(response.find(key))) {
      return svg;
    }
  }
  const JsonValue* result = response.find("result");
  if (result != nullptr && result->is_object()) {
    if (auto svg = svg_text(result->find("svg"))) {
      return svg;
    }
    const JsonValue* inner_path = result->find("path");
    if (inner_path != nullptr && inner_path->is_string()) {
      // A text "path" inside "result" ends the search even when it is blank, so the top-level
      // "path" is then never consulted.
      return wrap_path_to_svg(inner_path->as_string());
    }
  }
  const JsonValue* path = response.find("path");
  if (path != nullptr && path->is_string()) {
    return wrap_path_to_svg(path->as_string());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> extract_segment_svg(const JsonValue& segment_response) {
  if (segment_response.is_string()) {
    std::string trimmed = trim(segment_response.as_string());
    if (trimmed.empty()) {
      return std::nullopt;
    }
    return trimmed;
  }
  if (segment_response.is_object()) {
    return svg_of_object(segment_response);
  }
  return std::nullopt;
}

std::optional<SegmentBBox> extract_segment_bbox(const JsonValue& segment_response) {
  const JsonValue* read = &segment_response;
  const JsonValue* result = read->find("result");
  if (result != nullptr && result->is_object()) {
    read = result;
  }
  if (!read->is_object()) {
    return std::nullopt;
  }
  const JsonValue* bbox = read->find("bbox");
  if (bbox == nullptr || !bbox->is_object()) {
    return std::nullopt;
  }
  const JsonValue* values[] = {bbox->find("x_min"), bbox->find("y_min"), bbox->find("x_max"),
                               bbox->find("y_max")};
  double numbers[4];
  // All four members must be present and convertible, and one failure drops the whole box; e.g. an
  // "x_max" of "abc" gives nothing.
  for (int i = 0; i < 4; ++i) {
    if (values[i] == nullptr) {
      return std::nullopt;
    }
    const auto number = try_convert_to_double(*values[i]);
    if (!number) {
      return std::nullopt;
    }
    numbers[i] = *number;
  }
  return SegmentBBox{numbers[0], numbers[1], numbers[2], numbers[3]};
}

JsonValue to_json_value(const SegmentBBox& bbox) {
  JsonValue out = JsonValue::object();
  out.set("x_min", bbox.x_min);
  out.set("y_min", bbox.y_min);
  out.set("x_max", bbox.x_max);
  out.set("y_max", bbox.y_max);
  return out;
}

}  // namespace lorvane::tagging
