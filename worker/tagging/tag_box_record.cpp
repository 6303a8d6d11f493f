#include "worker/tagging/tag_box_record.hpp"

#include <exception>

#include "worker/common/json_writer.hpp"

namespace lorvane::tagging {

JsonValue to_json_value(const TagBoxRecord& record) {
  JsonValue boxes = JsonValue::array();
  for (const DetectBox& box : record.boxes) {
    boxes.push_back(to_json_value(box));
  }
  JsonValue out = JsonValue::object();
  out.set("tag", record.tag);
  out.set("boxes", std::move(boxes));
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

}  // namespace lorvane::tagging
