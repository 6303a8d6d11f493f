/*
 * Writes a TagBoxRecord as JSON text for storage and reads the boxes back out of such text.
 * to_json_value builds the members in a fixed order, and to_bbox_json turns any exception while
 * writing into nothing. read_stored_boxes parses stored text and keeps only the boxes that
 * read_stored_box accepts, skipping the rest rather than failing.
 */
#include "worker/tagging/tag_box_record.hpp"

#include <cmath>
#include <exception>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"

namespace lorvane::tagging {

namespace {

constexpr const char* k_boxes = "boxes";

std::optional<double> stored_number(const JsonValue& box, const char* key) {
  const JsonValue* v = box.find(key);
  // Big integers are refused outright rather than approximated, so a box holding one counts as
  // unreadable.
  if (v == nullptr || !v->is_number() || v->is_big_integer()) {
    return std::nullopt;
  }
  const double d = v->is_integer() ? static_cast<double>(v->as_int()) : v->as_double();
  if (!std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

std::optional<StoredBox> read_stored_box(const JsonValue& item) {
  if (!item.is_object()) {
    return std::nullopt;
  }
  const auto x = stored_number(item, "x");
  const auto y = stored_number(item, "y");
  const auto w = stored_number(item, "w");
  const auto h = stored_number(item, "h");
  // Width and height must be strictly positive, so a w of 0 or -2 drops the box, while x and y may
  // be any finite number.
  if (!x || !y || !w || !h || !(*w > 0) || !(*h > 0)) {
    return std::nullopt;
  }
  return StoredBox{*x, *y, *w, *h};
}

}  // namespace

JsonValue to_json_value(const TagBoxRecord& record) {
  JsonValue boxes = JsonValue::array();
  for (const DetectBox& box : record.boxes) {
    boxes.push_back(to_json_value(box));
  }
  JsonValue out = JsonValue::object();
  out.set("tag", record.tag);
  out.set(k_boxes, std::move(boxes));
  out.set("raw", record.raw);
  if (record.segment_bbox) {
    out.set("segment_bbox", to_json_value(*record.segment_bbox));
  }
  return out;
}

std::optional<std::string> to_bbox_json(const TagBoxRecord& record) {
  try {
    return to_json_text(to_json_value(record));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<StoredBox> read_stored_boxes(const std::optional<std::string>& bbox_json) {
  std::vector<StoredBox> out;
  if (!bbox_json) {
    return out;
  }
  JsonValue record;
  try {
    record = parse_json(*bbox_json);
  } catch (const JsonParseError&) {
    return out;
  }
  const JsonValue* boxes = record.find(k_boxes);
  if (boxes == nullptr || !boxes->is_array()) {
    return out;
  }
  for (const JsonValue& item : boxes->as_array()) {
    if (auto box = read_stored_box(item)) {
      out.push_back(*box);
    }
  }
  return out;
}

}  // namespace lorvane::tagging
