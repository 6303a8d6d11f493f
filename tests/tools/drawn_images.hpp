// Test images drawn with libvips: a white 512x384 picture with a red square
// and a blue circle, encoded as PNG, with the pixel bounds of both shapes,
// so tests can check what the stand-in station finds against what was drawn.
// Throws std::runtime_error with the image library's message on failure.
#pragma once

#include <string>

namespace lorvane::test {

struct DrawnBox {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
};

struct SquareAndCircle {
  int width = 512;
  int height = 384;
  DrawnBox square{40, 60, 200, 220};
  DrawnBox circle{300, 150, 421, 271};  // centre (360, 210), radius 60
  std::string png;
};

[[nodiscard]] SquareAndCircle draw_square_and_circle();

}  // namespace lorvane::test
