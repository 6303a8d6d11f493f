// The stand-in station's coarse palette: every pixel is named by one of
// eleven colour words, from its hue, saturation and brightness.
//
// Pure functions; thread-safe; they never fail.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "tools/image_codec/rgb_image.hpp"

namespace lorvane::standin {

enum class Colour : std::uint8_t {
  red,
  orange,
  yellow,
  green,
  blue,
  purple,
  pink,
  brown,
  black,
  white,
  gray
};

inline constexpr std::size_t k_colour_count = 11;

// The colour's word, e.g. "red", "gray".
[[nodiscard]] std::string_view colour_name(Colour colour);

// Every colour, in enumeration order.
[[nodiscard]] const std::array<Colour, k_colour_count>& all_colours();

// The palette colour that names `pixel`: black, white and gray for dull or
// dark pixels, otherwise the hue's name (dark oranges are brown, pale reds
// and magentas pink).
[[nodiscard]] Colour classify_pixel(tools::Rgb pixel);

}  // namespace lorvane::standin
