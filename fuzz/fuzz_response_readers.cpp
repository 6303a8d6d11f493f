// Fuzz target: the detect and segment readers on arbitrary JSON values.
// Input that does not read as JSON is skipped. The only failure a reader may
// raise is the detect reader's NumberConversionError; anything else escapes
// and is reported. Every box must have a positive width and height, and
// every result must write back as JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/tagging/detection_reader.hpp"
#include "worker/tagging/response_number.hpp"
#include "worker/tagging/segmentation_reader.hpp"
#include "worker/tagging/tag_box_record.hpp"

namespace {

using namespace lorvane;
using namespace lorvane::tagging;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonValue response;
  try {
    response = parse_json(text);
  } catch (const JsonParseError&) {
    return 0;
  }

  TagBoxRecord record{"tag", {}, response, std::nullopt};
  try {
    record.boxes = extract_detect_boxes(response);
  } catch (const NumberConversionError&) {
  }
  for (const DetectBox& box : record.boxes) {
    require(box.w > 0.0 && box.h > 0.0);
  }

  if (const auto svg = extract_segment_svg(response)) {
    require(!svg->empty());
  }
  record.segment_bbox = extract_segment_bbox(response);
  require(to_bbox_json(record).has_value());
  if (response.is_string()) {
    (void)extract_segment_svg(JsonValue::object({{"path", response}}));
  }
  return 0;
}
