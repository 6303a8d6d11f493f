/*
 * Classifies by aspect (longer box side over shorter) and fill (pixels over box area), trying the
 * tests in order: a 30x10 box holding 280 pixels has aspect 3 and fill 0.93, so it is a stripe,
 * not a rectangle.
 */
#include "tools/stand_in_station/shape_guess.hpp"

#include <algorithm>

namespace lorvane::standin {

std::string_view guess_shape(int box_width, int box_height, std::int64_t area) {
  const double longer = std::max(box_width, box_height);
  const double shorter = std::min(box_width, box_height);
  const double aspect = longer / shorter;
  const double fill = static_cast<double>(area) / (static_cast<double>(box_width) * box_height);
  if (aspect >= 3.0 && fill >= 0.75) {
    return "stripe";
  }
  if (fill >= 0.9) {
    return aspect <= 1.15 ? "square" : "rectangle";
  }
  if (fill >= 0.68) {
    return aspect <= 1.25 ? "circle" : "oval";
  }
  if (fill >= 0.38 && fill <= 0.62) {
    return "triangle";
  }
  return "shape";
}

std::string plural_shape(std::string_view shape) { return std::string(shape) + "s"; }

}  // namespace lorvane::standin
