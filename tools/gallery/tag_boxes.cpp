/*
 * Turns the boxes read from a stored record into unit coordinates, in record order. A box that
 * cannot be converted is dropped.
 */
#include "tools/gallery/tag_boxes.hpp"

#include "worker/tagging/tag_box_record.hpp"

namespace lorvane::ops {

namespace {

constexpr double k_unit_slack = 1e-6;

std::optional<UnitBox> unit_box(const tagging::StoredBox& stored,
                                const std::optional<ImageSize>& image) {
  UnitBox box{stored.x, stored.y, stored.w, stored.h};
  // Worked examples: {0.2, 0.3, 0.5, 0.5} ends at 0.7 and 0.8 and is kept. {100, 50, 200, 100} on
  // a 400x200 image becomes {0.25, 0.25, 0.5, 0.5}.
  const bool in_unit_square =
      box.x + box.w <= 1.0 + k_unit_slack && box.y + box.h <= 1.0 + k_unit_slack;
  if (in_unit_square) {
    return box;
  }
  // A pixel box cannot be scaled without the image's size, so it is left out.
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
  for (const tagging::StoredBox& stored : tagging::read_stored_boxes(bbox_json)) {
    if (auto box = unit_box(stored, image)) {
      out.push_back(*box);
    }
  }
  return out;
}

}  // namespace lorvane::ops
