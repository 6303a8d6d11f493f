/*
 * Paints six fixed pictures and encodes each as PNG or JPEG. `sample_images` walks `recipes()` in
 * order, numbers the results demo-01 to demo-06, and takes the extension and MIME type from each
 * recipe's format. Each recipe's lambda builds an RgbImage on a background colour and paints
 * shapes through the fill helpers, which write one pixel at a time with `set`. Nothing is kept
 * between calls, so every call repaints and re-encodes from scratch.
 */
#include "tools/demo_host/sample_images.hpp"

#include <functional>

#include "tools/image_codec/rgb_image.hpp"

namespace lorvane::demo {

namespace {

using tools::ImageFormat;
using tools::Rgb;
using tools::RgbImage;

constexpr Rgb k_white{250, 250, 250};
constexpr Rgb k_black{15, 15, 20};
constexpr Rgb k_gray{140, 140, 145};
constexpr Rgb k_red{215, 35, 35};
constexpr Rgb k_blue{35, 70, 210};
constexpr Rgb k_sky{60, 110, 220};
constexpr Rgb k_green{40, 170, 70};
constexpr Rgb k_yellow{245, 215, 40};
constexpr Rgb k_orange{245, 140, 30};
constexpr Rgb k_purple{120, 50, 170};
constexpr Rgb k_pink{240, 120, 190};

// Fills a half-open rectangle: columns left to right-1 and rows top to bottom-1. For example, (50,
// 70, 210, 230) fills 160 by 160 pixels. Every shape in the recipes below stays inside its image.
void fill_rect(RgbImage& image, int left, int top, int right, int bottom, Rgb colour) {
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      image.set(x, y, colour);
    }
  }
}

// Scans the (2r+1)-wide bounding square and keeps the points whose squared distance from the
// centre is at most r squared, so the edge is inclusive. With r = 70 that is a 141 by 141 scan.
void fill_circle(RgbImage& image, int cx, int cy, int radius, Rgb colour) {
  for (int y = cy - radius; y <= cy + radius; ++y) {
    for (int x = cx - radius; x <= cx + radius; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) {
        image.set(x, y, colour);
      }
    }
  }
}

// Apex at (cx, top), base on the row `bottom`, as wide as it is tall.
void fill_triangle(RgbImage& image, int cx, int top, int bottom, Rgb colour) {
  for (int y = top; y < bottom; ++y) {
    // Integer halving makes the rows grow by two pixels every second row. Rows 0 and 1 are 1 pixel
    // wide; with top 80 and bottom 320, the last row has half = 119 and is 239 pixels wide.
    const int half = (y - top) / 2;
    fill_rect(image, cx - half, y, cx + half + 1, y + 1, colour);
  }
}

// `paint` is called once per `sample_images` call, and its image is handed straight to the
// encoder.
struct Recipe {
  const char* original_name;
  ImageFormat format;
  const char* what;
  std::function<RgbImage()> paint;
};

// The order of this list fixes the ids: the first recipe becomes demo-01.
std::vector<Recipe> recipes() {
  return {
      {"IMG_0001.png", ImageFormat::png, "red square and blue circle",
       [] {
         RgbImage image(512, 384, k_white);
         fill_rect(image, 50, 70, 210, 230, k_red);
         fill_circle(image, 360, 200, 70, k_blue);
         return image;
       }},
      {"IMG_0002.png", ImageFormat::png, "three green stripes on white",
       [] {
         RgbImage image(480, 360, k_white);
         for (int i = 0; i < 3; ++i) {
           fill_rect(image, 30, 50 + i * 100, 450, 100 + i * 100, k_green);
         }
         return image;
       }},
      {"IMG_0003.jpg", ImageFormat::jpeg, "yellow triangle on black",
       [] {
         RgbImage image(400, 400, k_black);
         fill_triangle(image, 200, 80, 320, k_yellow);
         return image;
       }},
      {"IMG_0004.jpg", ImageFormat::jpeg, "two orange circles on gray",
       [] {
         RgbImage image(640, 480, k_gray);
         fill_circle(image, 180, 240, 90, k_orange);
         fill_circle(image, 450, 240, 90, k_orange);
         return image;
       }},
      {"IMG_0005.png", ImageFormat::png, "purple rectangle and pink square",
       [] {
         RgbImage image(500, 300, k_white);
         fill_rect(image, 40, 60, 280, 180, k_purple);
         fill_rect(image, 340, 140, 440, 240, k_pink);
         return image;
       }},
      {"IMG_0006.jpg", ImageFormat::jpeg, "white circle on blue",
       [] {
         RgbImage image(320, 240, k_sky);
         fill_circle(image, 220, 90, 45, k_white);
         return image;
       }},
  };
}

// Pads numbers below 10 with a leading zero: 7 gives "07" and 12 gives "12".
std::string two_digits(std::size_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::vector<SampleImage> sample_images() {
  std::vector<SampleImage> samples;
  std::size_t number = 0;
  for (const Recipe& recipe : recipes()) {
    const bool png = recipe.format == ImageFormat::png;
    // Pre-increment makes the first sample number 1, not 0.
    samples.push_back({"demo-" + two_digits(++number), recipe.original_name, png ? ".png" : ".jpg",
                       png ? "image/png" : "image/jpeg", recipe.what,
                       tools::encode_rgb(recipe.paint(), recipe.format)});
  }
  return samples;
}

}  // namespace lorvane::demo
