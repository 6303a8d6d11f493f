// What the stand-in station finds in rasters painted pixel by pixel, and
// the pure pieces around it: the outline polygon, the data URL reader and
// the command-line options.
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/image_codec/rgb_image.hpp"
#include "tools/stand_in_station/data_url.hpp"
#include "tools/stand_in_station/image_regions.hpp"
#include "tools/stand_in_station/request_error.hpp"
#include "tools/stand_in_station/station_options.hpp"

namespace lorvane::standin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using tools::Rgb;
using tools::RgbImage;

constexpr Rgb k_white{255, 255, 255};
constexpr Rgb k_black{0, 0, 0};
constexpr Rgb k_red{220, 30, 30};
constexpr Rgb k_green{40, 180, 60};
constexpr Rgb k_yellow{240, 220, 40};

// Fills a half-open box: right and bottom are excluded, so (50, 50, 110, 110) paints 60 by 60
// pixels, x from 50 to 109.
void fill_rect(RgbImage& image, int left, int top, int right, int bottom, Rgb colour) {
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      image.set(x, y, colour);
    }
  }
}

// An upward triangle with its apex at (cx, top) and its base on `bottom`.
void fill_triangle(RgbImage& image, int cx, int top, int bottom, Rgb colour) {
  // The half-width grows by one every two rows, and each row covers cx-half to cx+half inclusive.
  // With top 40 and bottom 200, the last row, y 199, has half 79 and is 159 pixels wide.
  for (int y = top; y < bottom; ++y) {
    const int half = (y - top) / 2;
    fill_rect(image, cx - half, y, cx + half + 1, y + 1, colour);
  }
}

// Turns each region into "colour shape" in the order find_regions returns them, so the test also
// checks that order.
std::vector<std::string> described(const ImageRegions& regions) {
  std::vector<std::string> words;
  for (const Region& region : regions.regions) {
    words.push_back(std::string(colour_name(region.colour)) + " " + std::string(region.shape));
  }
  return words;
}

// Three 260 by 30 green bands with 25-pixel gaps, a triangle, and a 60-pixel square on red. Each
// must be named by colour and form, with the colour around it as the background.
TEST(ImageRegions, NamesEachPaintedShapeByColourAndForm) {
  RgbImage stripes(300, 200, k_white);
  for (int i = 0; i < 3; ++i) {
    fill_rect(stripes, 20, 30 + i * 55, 280, 60 + i * 55, k_green);
  }
  RgbImage triangle(256, 256, k_black);
  fill_triangle(triangle, 128, 40, 200, k_yellow);
  RgbImage square_on_red(200, 200, k_red);
  fill_rect(square_on_red, 50, 50, 110, 110, k_white);

  const ImageRegions found_stripes = find_regions(stripes);
  EXPECT_EQ(found_stripes.background, Colour::white);
  EXPECT_THAT(described(found_stripes),
              ElementsAre("green stripe", "green stripe", "green stripe"));
  const ImageRegions found_triangle = find_regions(triangle);
  EXPECT_EQ(found_triangle.background, Colour::black);
  EXPECT_THAT(described(found_triangle), ElementsAre("yellow triangle"));
  const ImageRegions found_square = find_regions(square_on_red);
  EXPECT_EQ(found_square.background, Colour::red);
  EXPECT_THAT(described(found_square), ElementsAre("white square"));
}

// The JPEG round trip blurs the square's edges and the speck. Only the square may survive, with
// its box within 2 pixels of the painted 30..129 by 40..139; the maxima are inclusive.
TEST(ImageRegions, JpegFringesAndSpecksAreNotRegions) {
  RgbImage image(320, 240, k_white);
  fill_rect(image, 30, 40, 130, 140, k_red);
  fill_rect(image, 200, 100, 202, 102, k_green);  // a 2x2 speck
  const RgbImage through_jpeg =
      tools::decode_rgb(tools::encode_rgb(image, tools::ImageFormat::jpeg));

  const ImageRegions found = find_regions(through_jpeg);
  EXPECT_THAT(described(found), ElementsAre("red square"));
  ASSERT_EQ(found.regions.size(), 1u);
  const PixelBox& box = found.regions[0].box;
  EXPECT_NEAR(box.x_min, 30, 2);
  EXPECT_NEAR(box.y_min, 40, 2);
  EXPECT_NEAR(box.x_max, 129, 2);
  EXPECT_NEAR(box.y_max, 139, 2);
}

TEST(ImageRegions, PlainImageHasNoRegions) {
  const ImageRegions found = find_regions(RgbImage(64, 48, Rgb{128, 128, 128}));
  EXPECT_EQ(found.background, Colour::gray);
  EXPECT_TRUE(found.regions.empty());
}

// Rows 10 to 29 cover pixels 5 to 44, so the outline runs on pixel borders at x 5 and 45 and y 10
// and 30. svg_path divides x by the width and y by the height, so 25/75 becomes 0.3333 at four
// places, and Z closes the path.
TEST(RegionOutline, RectangleOutlineRunsAlongItsEdges) {
  std::vector<RowSpan> spans;
  for (int y = 10; y < 30; ++y) {
    spans.push_back({y, 5, 44});
  }
  const std::vector<OutlinePoint> polygon = outline_polygon(spans);
  EXPECT_EQ(polygon.size(), k_min_outline_points);
  for (const OutlinePoint& p : polygon) {
    const bool on_vertical_edge = (p.x == 5.0 || p.x == 45.0) && p.y >= 10.0 && p.y <= 30.0;
    const bool on_horizontal_edge = (p.y == 10.0 || p.y == 30.0) && p.x >= 5.0 && p.x <= 45.0;
    EXPECT_TRUE(on_vertical_edge || on_horizontal_edge) << p.x << "," << p.y;
  }
  EXPECT_EQ(svg_path({{0, 0}, {50, 0}, {50, 25}}, 100, 75), "M 0 0 L 0.5 0 L 0.5 0.3333 Z");
}

// Radius 300 gives 601 spans, shifted so rows start at 0. The outline must keep at least 16 points
// and never more than k_max_outline_points.
TEST(RegionOutline, LargeDiscIsThinnedToTheMostPoints) {
  std::vector<RowSpan> spans;
  const int r = 300;
  for (int y = -r; y <= r; ++y) {
    const int half = static_cast<int>(std::sqrt(static_cast<double>(r * r - y * y)));
    spans.push_back({y + r, r - half, r + half});
  }
  const std::size_t points = outline_polygon(spans).size();
  EXPECT_GE(points, 16u);
  EXPECT_LE(points, k_max_outline_points);
}

// Only data URLs with ;base64 are read, and an empty payload gives empty bytes. A length that is
// not a multiple of 4, a space, or an '=' before the end is refused, and the offset of the bad
// character is named.
TEST(DataUrl, DecodesStrictBase64AndRefusesEverythingElse) {
  EXPECT_EQ(image_bytes_from_url("data:image/png;base64,aGVsbG8="), "hello");
  EXPECT_EQ(image_bytes_from_url("data:;base64,aGk="), "hi");
  EXPECT_EQ(image_bytes_from_url("data:image/jpeg;base64,"), "");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"http://example.com/a.png", "does not fetch images"},
      {"https://example.com/a.png", "does not fetch images"},
      {"file:///a.png", "not a data URL"},
      {"data:image/png,aGk=", "not a Base64 data URL"},
      {"data:image/png;base64,aGk", "not a multiple of 4"},
      {"data:image/png;base64,a Gk", "unexpected character at offset 1"},
      {"data:image/png;base64,a=k=", "unexpected character at offset 1"},
  };
  for (const auto& [url, message] : refused) {
    EXPECT_THAT([&] { (void)image_bytes_from_url(url); },
                ThrowsMessage<RequestError>(HasSubstr(message)))
        << url;
  }
}

// An empty variable falls back to 2020, and a flag beats the variable. Values may follow as the
// next argument or after '='. The port must lie in 0..65535, and a non-numeric variable is
// reported under its own name.
TEST(StationOptions, ReadsFlagsAndThePortVariable) {
  const StationOptions defaults = parse_station_options({}, std::nullopt);
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 2020);
  EXPECT_EQ(parse_station_options({}, "2121").port, 2121);
  EXPECT_EQ(parse_station_options({}, "").port, 2020);
  EXPECT_EQ(parse_station_options({"--port", "0"}, "2121").port, 0);

  const StationOptions all = parse_station_options(
      {"--host", "0.0.0.0", "--port=9000", "--delay-ms", "250", "--fail-every=3"}, {});
  EXPECT_EQ(all.host, "0.0.0.0");
  EXPECT_EQ(all.port, 9000);
  EXPECT_EQ(all.delay_ms, 250);
  EXPECT_EQ(all.fail_every, 3);

  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--port", "70000"}, "--port: expected a whole number from 0 to 65535, got '70000'"},
      {{"--delay-ms", "-1"}, "--delay-ms: expected a whole number"},
      {{"--fail-every", "2x"}, "--fail-every: expected a whole number"},
      {{"--port"}, "--port: missing value"},
      {{"--verbose"}, "unknown option: --verbose"},
  };
  for (const auto& [args, message] : refused) {
    EXPECT_THAT([&] { (void)parse_station_options(args, {}); },
                ThrowsMessage<OptionsError>(HasSubstr(message)))
        << args.front();
  }
  EXPECT_THAT([] { (void)parse_station_options({}, "http"); },
              ThrowsMessage<OptionsError>(HasSubstr("LORVANE_STANDIN_PORT")));
}

}  // namespace
}  // namespace lorvane::standin
