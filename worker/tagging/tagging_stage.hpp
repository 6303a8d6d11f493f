// (contract to be completed by the tagging module)
// run_tagging_stage(provider, image_ref, caption) -> TaggingResult
// write_segment_rows(con, asset_id, result)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "worker/common/json_value.hpp"
#include "worker/providers/provider.hpp"
#include "worker/store/connection.hpp"

namespace lorvane::tagging {

struct TaggingResult {
  std::vector<std::string> kept_tags;
  std::map<std::string, JsonValue> bbox_by_tag;               // TagBoxRecord per kept tag
  std::map<std::string, std::optional<std::string>> segments;  // SVG outline per kept tag
};

[[nodiscard]] TaggingResult run_tagging_stage(LorvaneProvider& provider, const std::string& image_ref,
                                              const std::string& caption);
void write_segment_rows(store::Connection& con, const std::string& asset_id, const TaggingResult& result);

}  // namespace lorvane::tagging
