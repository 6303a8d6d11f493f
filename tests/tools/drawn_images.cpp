/*
 * Draws the shared test picture in memory with libvips and returns it as PNG bytes along with the
 * shape bounds the header declares. A white three-band canvas is built first. A filled rectangle
 * from the square's bounds and a filled circle matching the circle's box are then painted onto it
 * in place, and the result is encoded. Every libvips failure goes through fail, which turns the
 * library's error text into an exception.
 */
#include "tests/tools/drawn_images.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <vips/vips.h>

namespace lorvane::test {

namespace {

// Deleter that drops the reference libvips hands out, so each intermediate image is released on
// every exit path, throwing ones included.
struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageRef = std::unique_ptr<VipsImage, ImageUnref>;

[[noreturn]] void fail(const char* what) {
  std::string message = std::string(what) + ": " + vips_error_buffer();
  // Clearing the buffer keeps this message out of the text of any later failure.
  vips_error_clear();
  throw std::runtime_error(message);
}

ImageRef white_canvas(int width, int height) {
  VipsImage* black = nullptr;
  if (vips_black(&black, width, height, "bands", 3, nullptr) != 0) {
    fail("vips_black");
  }
  const ImageRef owned_black(black);
  VipsImage* white = nullptr;
  double add[3] = {255.0, 255.0, 255.0};
  double times[3] = {1.0, 1.0, 1.0};
  // Scaling by one and adding 255 to each band of the all-zero image gives 255 everywhere; the
  // uchar option keeps the result 8-bit rather than float.
  if (vips_linear(black, &white, times, add, 3, "uchar", TRUE, nullptr) != 0) {
    fail("vips_linear");
  }
  const ImageRef owned_white(white);
  // The draw calls below change pixels in place, which needs an image held in memory. The copy has
  // its own reference, so owned_white still releases the original.
  ImageRef memory(vips_image_copy_memory(white));
  if (memory == nullptr) {
    fail("vips_image_copy_memory");
  }
  memory->Type = VIPS_INTERPRETATION_sRGB;
  return memory;
}

}  // namespace

SquareAndCircle draw_square_and_circle() {
  static std::once_flag started;
  // libvips is started once per process, however many tests call this.
  std::call_once(started, [] { VIPS_INIT("lorvane-tools-test"); });
  SquareAndCircle drawn;
  const ImageRef canvas = white_canvas(drawn.width, drawn.height);
  double red[3] = {220.0, 30.0, 30.0};
  double blue[3] = {30.0, 60.0, 220.0};
  const DrawnBox& s = drawn.square;
  // Width and height are right minus left and bottom minus top: 160 by 160 at (40, 60).
  if (vips_draw_rect(canvas.get(), red, 3, s.left, s.top, s.right - s.left, s.bottom - s.top,
                     "fill", TRUE, nullptr) != 0) {
    fail("vips_draw_rect");
  }
  // Centre (360, 210) and radius 60 span 300..420 and 150..270, the header's circle box with
  // exclusive ends 421 and 271.
  if (vips_draw_circle(canvas.get(), blue, 3, 360, 210, 60, "fill", TRUE, nullptr) != 0) {
    fail("vips_draw_circle");
  }
  void* data = nullptr;
  std::size_t length = 0;
  if (vips_pngsave_buffer(canvas.get(), &data, &length, nullptr) != 0) {
    fail("vips_pngsave_buffer");
  }
  // The bytes are copied into the string before the buffer libvips allocated is released with
  // g_free.
  drawn.png.assign(static_cast<const char*>(data), length);
  g_free(data);
  return drawn;
}

}  // namespace lorvane::test
