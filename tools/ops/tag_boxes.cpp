/*
 * Turns a stored bounding-box JSON record into boxes in unit coordinates. unit_boxes parses the
 * text and passes each object under "boxes" to read_box, which reads each field through number.
 * Anything malformed is dropped rather than reported, so the result may be shorter than the array,
 * or empty.
 */
#include "tools/ops/tag_boxes.hpp"

#include <cmath>

#include "worker/common/json_reader.hpp"

namespace lorvane::ops {

namespace {

constexpr double k_unit_slack = 1e-6;

std::optional<double> number(const JsonValue& box, const char* key) {
  const JsonValue* v = box.find(key);
  if (v == nullptr || !v->is_number() || v->is_big_integer()) {
    return std::nullopt;
  }
  const double d = v->is_integer() ? static_cast<double>(v->as_int()) : v->as_double();
  if (!std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

std::optional<UnitBox> read_box(const JsonValue& item, const std::optional<ImageSize>& image) {
  const auto x = number(item, "x");
  const auto y = number(item, "y");
  const auto w = number(item, "w");
  const auto h = number(item, "h");
  if (!x || !y || !w || !h || !(*w > 0) || !(*h > 0)) {
    return std::nullopt;
  }
  UnitBox box{*x, *y, *w, *h};
  // A box that ends inside the unit square, within k_unit_slack for rounding, is taken as already
  // in unit form; a larger one is read as pixels. E.g. x 100, w 50 on a 400-wide image becomes x
  // 0.25, w 0.125.
  const bool in_unit_square = box.x + box.w <= 1.0 + k_unit_slack &&
                              box.y + box.h <= 1.0 + k_unit_slack;
  if (in_unit_square) {
    return box;
  }
  if (!image) {
    return std::nullopt;
  }
  box.x /= image->width;
  box.w /= image->width;
  box.y /= image->height;
  box.h /= image->height;
  return box;
}

}  // namespace

std::vector<UnitBox> unit_boxes(const std::optional<std::string>& bbox_json,
                                const std::optional<ImageSize>& image) {
  std::vector<UnitBox> out;
  if (!bbox_json) {
    return out;
  }
  JsonValue record;
  try {
    record = parse_json(*bbox_json);
  } catch (const JsonParseError&) {
    return out;
  }
  const JsonValue* boxes = record.find("boxes");
  if (boxes == nullptr || !boxes->is_array()) {
    return out;
  }
  for (const JsonValue& item : boxes->as_array()) {
    if (item.is_object()) {
      if (auto box = read_box(item, image)) {
        out.push_back(*box);
      }
    }
  }
  return out;
}

}  // namespace lorvane::ops
