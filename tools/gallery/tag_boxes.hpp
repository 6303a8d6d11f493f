// The boxes of a tag's stored box record, in unit coordinates.
//
// The record (`asset_segments.bbox_json`) is read by its writer's module
// (worker/tagging/tag_box_record.hpp): `unit_boxes(bbox_json, image)`
// returns the boxes it reads (finite numbers, positive width and height), in
// order. A box inside the
// unit square (x + w and y + h at most 1, allowing rounding) is taken as
// given; a larger one is in pixels and is divided by the image's size when
// `image` is known, otherwise left out. A record that is null, not JSON or
// without "boxes" gives no boxes. Pure; never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/gallery/image_info.hpp"

namespace lorvane::ops {

struct UnitBox {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

[[nodiscard]] std::vector<UnitBox> unit_boxes(const std::optional<std::string>& bbox_json,
                                              const std::optional<ImageSize>& image);

}  // namespace lorvane::ops
