/*
 * Names a pixel with one of the palette's colour words from its hue, saturation and brightness.
 * `classify_pixel` settles dark and dull pixels as black, white or gray. It passes the rest to
 * `name_hue`, which splits the hue circle, measured by `hue_degrees`, into named bands.
 */
#include "tools/stand_in_station/colour_palette.hpp"

#include <algorithm>

namespace lorvane::standin {

namespace {

// Indexed by the enumeration value, so this order must match `Colour`.
constexpr std::array<std::string_view, k_colour_count> k_names = {
    "red",  "orange", "yellow", "green", "blue", "purple",
    "pink", "brown",  "black",  "white", "gray"};

// Hue in degrees [0, 360) of a pixel with max > min.
double hue_degrees(double r, double g, double b, double max, double delta) {
  double hue = 0.0;
  if (max == r) {
    hue = 60.0 * ((g - b) / delta);
  } else if (max == g) {
    hue = 60.0 * ((b - r) / delta + 2.0);
  } else {
    hue = 60.0 * ((r - g) / delta + 4.0);
  }
  // Red with a little blue goes negative: r=1, g=0, b=0.2 gives -12, returned as 348.
  return hue < 0.0 ? hue + 360.0 : hue;
}

Colour name_hue(double hue, double saturation, double value) {
  if (hue < 15.0 || hue >= 345.0) {
    return saturation < 0.5 && value > 0.7 ? Colour::pink : Colour::red;
  }
  if (hue < 45.0) {
    return value < 0.6 ? Colour::brown : Colour::orange;
  }
  if (hue < 70.0) {
    return Colour::yellow;
  }
  if (hue < 170.0) {
    return Colour::green;
  }
  if (hue < 260.0) {
    return Colour::blue;
  }
  if (hue < 290.0) {
    return Colour::purple;
  }
  // Hues from 290 up to 345 are magentas: dark ones stay purple and the rest are pink.
  return value < 0.5 ? Colour::purple : Colour::pink;
}

}  // namespace

std::string_view colour_name(Colour colour) { return k_names[static_cast<std::size_t>(colour)]; }

const std::array<Colour, k_colour_count>& all_colours() {
  static const std::array<Colour, k_colour_count> colours = {
      Colour::red,  Colour::orange, Colour::yellow, Colour::green, Colour::blue, Colour::purple,
      Colour::pink, Colour::brown,  Colour::black,  Colour::white, Colour::gray};
  return colours;
}

Colour classify_pixel(tools::Rgb pixel) {
  const double r = pixel.r / 255.0;
  const double g = pixel.g / 255.0;
  const double b = pixel.b / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double delta = max - min;
  if (max < 0.2) {
    return Colour::black;
  }
  const double saturation = delta / max;
  // Dividing by max is safe because max is at least 0.2 here. For (200, 200, 210), delta is about
  // 0.04, so the pixel is dull, and with max about 0.82 it is gray.
  if (saturation < 0.2 || delta < 0.12) {
    if (max > 0.85) {
      return Colour::white;
    }
    return max < 0.3 ? Colour::black : Colour::gray;
  }
  return name_hue(hue_degrees(r, g, b, max, delta), saturation, max);
}

}  // namespace lorvane::standin
