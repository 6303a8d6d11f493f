// Where the gallery puts its tag labels over an image so that no two
// labels cover each other.
//
// `place_labels(wanted, frame_w, frame_h)` takes one wanted rectangle per
// label (its size, and its wished top-left corner: the tag's first box) in
// the pixels of a frame `frame_w` by `frame_h`, and places them in order.
// Each goes at its wish moved inside the frame when that spot is free;
// otherwise at the free spot nearest to the wish (moving down is preferred
// to moving up or aside at equal distance) among the spots that touch an
// already placed label (just below, above, right or left of it, and the
// wish moved to the frame's edges); a label with no free spot inside the
// frame is left out (nothing: the tag list under the image still names
// it). Placed labels never overlap each other and lie inside the frame.
//
// `label_width(text, font_px)` is a generous estimate of the width of
// `text` in a sans-serif font of `font_px`, plus 4 pixels of padding at each
// side; the page caps each label at that width so the placement holds.
//
// Pure functions; never fail.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace lorvane::ops {

struct LabelRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const LabelRect&, const LabelRect&) = default;
};

[[nodiscard]] std::vector<std::optional<LabelRect>> place_labels(
    const std::vector<LabelRect>& wanted, double frame_w, double frame_h);

[[nodiscard]] double label_width(std::string_view text, double font_px);

// Whether two rectangles share any area (touching edges do not).
[[nodiscard]] bool overlaps(const LabelRect& a, const LabelRect& b);

}  // namespace lorvane::ops
