/*
 * Places labels greedily in the given order. Each wish is clamped into the frame, and candidate
 * spots are built around it and around every label placed so far. The cheapest candidate that lies
 * inside the frame and overlaps no placed label wins. Earlier labels therefore keep their spots
 * and later ones move around them.
 */
#include "tools/gallery/label_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

// Rounding in the page's percentages must not make touching labels share
// a sliver.
constexpr double k_gap = 0.5;

bool inside(const LabelRect& r, double frame_w, double frame_h) {
  // The 1e-9 slack lets a label flush with the right or bottom edge pass despite rounding, such as
  // a label put at frame_w - w.
  return r.x >= 0 && r.y >= 0 && r.x + r.w <= frame_w + 1e-9 && r.y + r.h <= frame_h + 1e-9;
}

bool is_free(const LabelRect& r, const std::vector<LabelRect>& placed) {
  return std::none_of(placed.begin(), placed.end(),
                      [&](const LabelRect& p) { return overlaps(r, p); });
}

// Moving up or aside counts a little more than moving down.
double cost(const LabelRect& wish, const LabelRect& at) {
  const double dx = at.x - wish.x;
  const double dy = at.y - wish.y;
  // Worked numbers: 10 down costs 10, while 10 up or 10 aside costs 10.5, so a tie goes down.
  return std::hypot(dx * 1.05, dy < 0 ? dy * 1.05 : dy);
}

std::vector<LabelRect> candidates(const LabelRect& wish, const std::vector<LabelRect>& placed,
                                  double frame_w, double frame_h) {
  std::vector<LabelRect> out;
  const auto add = [&](double x, double y) { out.push_back({x, y, wish.w, wish.h}); };
  // First the wish itself, then the wish pinned to the bottom, top, left and right edges of the
  // frame.
  add(wish.x, wish.y);
  add(wish.x, frame_h - wish.h);
  add(wish.x, 0);
  add(0, wish.y);
  add(frame_w - wish.w, wish.y);
  for (const LabelRect& p : placed) {
    // Spots next to each placed label, k_gap apart from it, paired with several rows and columns.
    const double below = p.y + p.h + k_gap;
    const double above = p.y - wish.h - k_gap;
    const double right = p.x + p.w + k_gap;
    const double left = p.x - wish.w - k_gap;
    for (double y : {wish.y, below, above, p.y}) {
      add(right, y);
      add(left, y);
    }
    for (double x : {wish.x, p.x, 0.0, frame_w - wish.w}) {
      add(x, below);
      add(x, above);
    }
  }
  return out;
}

}  // namespace

bool overlaps(const LabelRect& a, const LabelRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

std::vector<std::optional<LabelRect>> place_labels(const std::vector<LabelRect>& wanted,
                                                   double frame_w, double frame_h) {
  std::vector<std::optional<LabelRect>> out;
  std::vector<LabelRect> placed;
  for (const LabelRect& want : wanted) {
    LabelRect wish = want;
    // The max(0, ...) keeps the clamp bounds ordered for a label larger than the frame. With
    // frame_w 100 and w 120, x becomes 0, no candidate is inside, and the label is dropped.
    wish.x = std::clamp(wish.x, 0.0, std::max(0.0, frame_w - wish.w));
    wish.y = std::clamp(wish.y, 0.0, std::max(0.0, frame_h - wish.h));
    std::optional<LabelRect> best;
    double best_cost = std::numeric_limits<double>::infinity();
    for (const LabelRect& at : candidates(wish, placed, frame_w, frame_h)) {
      if (!inside(at, frame_w, frame_h) || !is_free(at, placed)) {
        continue;
      }
      const double c = cost(wish, at);
      // Strict less-than keeps the earliest candidate on equal cost, so the wish itself wins any
      // tie.
      if (c < best_cost) {
        best_cost = c;
        best = at;
      }
    }
    if (best) {
      placed.push_back(*best);
    }
    // One entry per wanted label, empty when dropped, so indices match `wanted`.
    out.push_back(best);
  }
  return out;
}

double label_width(std::string_view text, double font_px) {
  double em = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = decode_utf8(text, pos);
    // Wide sans-serif faces (DejaVu Sans, Debian's default) give "m" and
    // "W" about an em, capitals up to 0.8, other ASCII at most 0.64; other
    // scripts, CJK above all, a full em.
    if (cp == 'm' || cp == 'w' || cp == 'M' || cp == 'W' || cp >= 0x80) {
      em += 1.0;
    } else if (cp >= 'A' && cp <= 'Z') {
      em += 0.8;
    } else {
      em += 0.66;
    }
  }
  // Worked example: "Dog" at 12 px is 0.8 + 0.66 + 0.66 = 2.12 em, which gives 25.44, rounded up
  // to 26, plus 8 makes 34.
  return std::ceil(em * font_px) + 8;
}

}  // namespace lorvane::ops
