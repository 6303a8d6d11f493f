/*
 * Turns a loosely shaped detect response into boxes. element_list finds the array, and
 * read_element matches each element against the shapes in order and hands it to corner_box,
 * size_box or array_box. extract_detect_boxes then keeps only boxes of positive size, and
 * to_json_value writes a box back as a JSON object. Corner and array shapes use
 * try_convert_to_double and skip failures; size shapes use convert_to_double, which throws.
 */
#include "worker/tagging/detection_reader.hpp"

#include "worker/tagging/response_number.hpp"

namespace lorvane::tagging {
namespace {

bool has_members(const JsonValue& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (object.find(key) == nullptr) {
      return false;
    }
  }
  return true;
}

JsonValue score_of(const JsonValue& element) {
  const JsonValue* score = element.find("score");
  return score != nullptr ? *score : JsonValue();
}

// The array of elements a response holds, or nullptr when there is none.
const JsonValue* element_list(const JsonValue& response) {
  const JsonValue* read = &response;
  // The wrapper is entered only when present; read points into response, so the returned pointer
  // lives as long as response does.
  if (const JsonValue* result = read->find("result")) {
    read = result;
  }
  if (read->is_object()) {
    // Only the first key found is entered, even when its value is not an array: {"objects": 5,
    // "boxes": [...]} gives no boxes.
    for (const char* key : {"objects", "detections", "boxes"}) {
      if (const JsonValue* inner = read->find(key)) {
        read = inner;
        break;
      }
    }
  }
  return read->is_array() ? read : nullptr;
}

std::optional<DetectBox> corner_box(const JsonValue& element) {
  // The find results are dereferenced unchecked; read_element calls this only after has_members
  // saw all four keys.
  const auto x_min = try_convert_to_double(*element.find("x_min"));
  const auto y_min = try_convert_to_double(*element.find("y_min"));
  const auto x_max = try_convert_to_double(*element.find("x_max"));
  const auto y_max = try_convert_to_double(*element.find("y_max"));
  if (!x_min || !y_min || !x_max || !y_max) {
    return std::nullopt;
  }
  // Corners give the size: x_min 10 and x_max 30 give x 10, w 20; reversed corners give a negative
  // width, dropped later.
  return DetectBox{*x_min,
                   *y_min,
                   *x_max - *x_min,
                   *y_max - *y_min,
                   BoxCorners{*x_min, *y_min, *x_max, *y_max},
                   score_of(element)};
}

// Throws NumberConversionError on a value that does not convert.
DetectBox size_box(const JsonValue& numbers, const JsonValue& element) {
  return DetectBox{convert_to_double(*numbers.find("x")),
                   convert_to_double(*numbers.find("y")),
                   convert_to_double(*numbers.find("w")),
                   convert_to_double(*numbers.find("h")),
                   std::nullopt,
                   score_of(element)};
}

std::optional<DetectBox> array_box(const JsonValue::Array& items) {
  // read_element checks for exactly four items before this indexing.
  const auto x1 = try_convert_to_double(items[0]);
  const auto y1 = try_convert_to_double(items[1]);
  const auto x2 = try_convert_to_double(items[2]);
  const auto y2 = try_convert_to_double(items[3]);
  if (!x1 || !y1 || !x2 || !y2) {
    return std::nullopt;
  }
  return DetectBox{*x1, *y1, *x2 - *x1, *y2 - *y1, std::nullopt, std::nullopt};
}

std::optional<DetectBox> read_element(const JsonValue& element) {
  if (element.is_object()) {
    if (has_members(element, {"x_min", "y_min", "x_max", "y_max"})) {
      return corner_box(element);
    }
    if (has_members(element, {"x", "y", "w", "h"})) {
      // The element is both the source of the numbers and of the score for the flat size shape.
      return size_box(element, element);
    }
    const JsonValue* inner = element.find("box");
    if (inner != nullptr && inner->is_object() && has_members(*inner, {"x", "y", "w", "h"})) {
      return size_box(*inner, element);
    }
    return std::nullopt;
  }
  // Arrays of any other length, and scalars, are skipped.
  if (element.is_array() && element.as_array().size() == 4) {
    return array_box(element.as_array());
  }
  return std::nullopt;
}

}  // namespace

std::vector<DetectBox> extract_detect_boxes(const JsonValue& detect_response) {
  const JsonValue* elements = element_list(detect_response);
  if (elements == nullptr) {
    return {};
  }
  std::vector<DetectBox> boxes;
  for (const JsonValue& element : elements->as_array()) {
    if (auto box = read_element(element)) {
      boxes.push_back(std::move(*box));
    }
  }
  // A width or height of exactly zero, as from x1 equal to x2, is dropped here too.
  std::vector<DetectBox> sized;
  for (DetectBox& box : boxes) {
    if (box.w > 0.0 && box.h > 0.0) {
      sized.push_back(std::move(box));
    }
  }
  return sized;
}

JsonValue to_json_value(const DetectBox& box) {
  JsonValue out = JsonValue::object();
  out.set("x", box.x);
  out.set("y", box.y);
  out.set("w", box.w);
  out.set("h", box.h);
  if (box.corners) {
    out.set("x_min", box.corners->x_min);
    out.set("y_min", box.corners->y_min);
    out.set("x_max", box.corners->x_max);
    out.set("y_max", box.corners->y_max);
  }
  if (box.score) {
    // The score is written as it was read, whatever its JSON type.
    out.set("score", *box.score);
  }
  return out;
}

}  // namespace lorvane::tagging
