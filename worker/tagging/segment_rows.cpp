// write_segment_rows: the stage's result stored as segment rows.
#include "worker/store/asset_store.hpp"
#include "worker/tagging/tagging_stage.hpp"

namespace lorvane::tagging {

void write_segment_rows(store::Connection& con, const std::string& asset_id,
                        const TaggingResult& result) {
  for (const std::string& tag : result.kept_tags) {
    const auto record = result.bbox_by_tag.find(tag);
    if (record == result.bbox_by_tag.end()) {
      continue;  // an unconfirmed tag: no box, no row
    }
    const std::optional<std::string> bbox_json = to_bbox_json(record->second);
    std::optional<std::string> svg;
    if (const auto outline = result.segments.find(tag); outline != result.segments.end()) {
      svg = outline->second;
    }
    store::upsert_segment_row(con, asset_id, tag, svg, bbox_json);
  }
}

}  // namespace lorvane::tagging
