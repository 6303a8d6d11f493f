/*
 * Tests the JPEG reader, the reducing re-encoder and the JPEG writer against the vips image
 * library. Helpers draw synthetic images in vips, save them as JPEG bytes with given saver options
 * and decode them again with vips. RgbRows collects the reader's rows as RGB triples, so they can
 * be compared with the library's pixels byte for byte. sampling_factors reads the component
 * sampling bytes straight from the first baseline frame header, which lets the writer tests check
 * chroma subsampling. Other tests feed edited or cut headers to see ImageError thrown, and run
 * CMYK and full-size photos through the payload builder.
 */
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include "worker/providers/base64.hpp"
#include "worker/providers/image_jpeg_reader.hpp"
#include "worker/providers/image_jpeg_writer.hpp"
#include "worker/providers/image_payload.hpp"
#include "worker/providers/image_reencode.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// Deleter for ImageRef: drops the one reference each vips constructor hands back, so an ImageRef
// releases its image when it goes out of scope.
struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageRef = std::unique_ptr<VipsImage, ImageUnref>;

// Noise over gradients and hard edges, `bands` bands tagged `interpretation`.
ImageRef picture(int width, int height, int bands, VipsInterpretation interpretation) {
  // Runs before the first vips call, since picture may be the first helper a test uses.
  vips_init("image_jpeg_test");
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * bands);
  // Fixed seed, so every run draws the same pixels and exact comparisons with the library repeat.
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Linear congruential step; the unsigned arithmetic wraps modulo 2^32.
    state = state * 1664525U + 1013904223U;
    // i / bands is the pixel index: with width 203 and 3 bands, i = 700 is pixel 233, so x = 30
    // and y = 1.
    const std::size_t x = i / bands % width;
    const std::size_t y = i / bands / width;
    // A gradient taken modulo 200, plus 40 on every other 9-column stripe, plus the top four state
    // bits (0 to 15). The largest value is 199 + 40 + 15 = 254, so the cast never wraps.
    pixels[i] = static_cast<std::uint8_t>((x * 3 + y * (i % bands + 1)) % 200 + (x / 9 % 2) * 40 +
                                          (state >> 28));
  }
  // The library keeps its own copy, so the vector may go at return.
  ImageRef raw(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands,
                                               VIPS_FORMAT_UCHAR));
  VipsImage* out = nullptr;
  // vips_copy only retags the interpretation; the bytes stay as drawn. EXPECT rather than ASSERT,
  // because gtest's ASSERT macros only work in functions returning void.
  EXPECT_EQ(vips_copy(raw.get(), &out, "interpretation", interpretation, nullptr), 0)
      << vips_error_buffer();
  return ImageRef(out);
}

// `image` saved as JPEG by the image library with `options`, e.g. "[Q=90]".
std::string jpeg_of(const ImageRef& image, const char* options) {
  void* data = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(image.get(), (std::string(".jpg") + options).c_str(), &data,
                                       &length, nullptr),
            0)
      << vips_error_buffer();
  // The caller owns the buffer after the save; it is copied into the string and freed with g_free.
  std::string bytes(static_cast<const char*>(data), length);
  g_free(data);
  return bytes;
}

// The image library's own decoding of `jpeg` as 8-bit RGB.
std::vector<std::uint8_t> library_rgb(const std::string& jpeg) {
  const ImageRef image(vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr));
  VipsImage* srgb = nullptr;
  // Converting to sRGB turns the one-band grey image into three bands, matching RgbRows, which
  // keeps three values per pixel.
  EXPECT_EQ(vips_colourspace(image.get(), &srgb, VIPS_INTERPRETATION_sRGB, nullptr), 0)
      << vips_error_buffer();
  const ImageRef owned(srgb);
  std::size_t size = 0;
  // Packed row after row, three bytes per pixel here: the same order RgbRows builds.
  void* memory = vips_image_write_to_memory(srgb, &size);
  std::vector<std::uint8_t> pixels(static_cast<std::uint8_t*>(memory),
                                   static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return pixels;
}

// Keeps the R, G and B of every row it is given.
class RgbRows final : public RowSink {
 public:
  explicit RgbRows(std::int64_t width) : m_width(width) {}
  // Each decoded pixel takes k_pixel_step bytes in the row. Only its first three, R, G and B, are
  // kept, so the reader's pixels are laid out like the library's.
  void add_row(const std::uint8_t* row) override {
    for (std::int64_t x = 0; x < m_width; ++x) {
      m_pixels.insert(m_pixels.end(), row + x * JpegReader::k_pixel_step,
                      row + x * JpegReader::k_pixel_step + 3);
    }
  }
  // Public so tests can compare it directly after read_rows.
  std::vector<std::uint8_t> m_pixels;

 private:
  std::int64_t m_width;
};

// The sampling factors of each component in the frame header.
std::vector<int> sampling_factors(const std::string& jpeg) {
  // Only the first baseline frame marker is looked for. A progressive file, whose frame marker
  // differs, gives an empty result.
  const std::size_t frame = jpeg.find("\xFF\xC0");
  std::vector<int> factors;
  if (frame == std::string::npos) {
    return factors;
  }
  // After the two marker bytes come the length (2), precision (1), height (2) and width (2), so
  // the component count is at frame + 9.
  const int components = static_cast<std::uint8_t>(jpeg[frame + 9]);
  for (int c = 0; c < components; ++c) {
    // Each component takes three bytes: id, sampling factors and table number. Component c's
    // sampling byte is therefore at frame + 11 + 3c: frame + 11, + 14 and + 17 for three
    // components.
    factors.push_back(static_cast<std::uint8_t>(jpeg[frame + 11 + c * 3]));
  }
  return factors;
}

TEST(JpegReader, DecodesThePixelsTheImageLibraryDecodes) {
  struct Case {
    const char* what;
    int bands;
    VipsInterpretation interpretation;
    const char* options;
  };
  // 203 x 97 is not a multiple of the 8- or 16-pixel block size, so partial blocks on the right
  // and bottom edges are decoded too.
  const Case cases[] = {
      {"colour, 4:2:0", 3, VIPS_INTERPRETATION_sRGB, "[Q=80]"},
      {"colour, 4:4:4", 3, VIPS_INTERPRETATION_sRGB, "[Q=95]"},
      {"progressive", 3, VIPS_INTERPRETATION_sRGB, "[Q=85,interlace]"},
      {"grey", 1, VIPS_INTERPRETATION_B_W, "[Q=85]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string jpeg = jpeg_of(picture(203, 97, c.bands, c.interpretation), c.options);
    ASSERT_TRUE(looks_like_jpeg(jpeg));
    JpegReader reader(jpeg);
    // True means the reader handles this file itself instead of leaving it to the general decoder.
    ASSERT_TRUE(reader.decodes_itself());
    ASSERT_EQ(reader.size(), (ImageSize{203, 97}));
    RgbRows rows(203);
    reader.read_rows(rows);
    // Exact equality: the reader must produce the library's very bytes, upsampling and colour
    // conversion included.
    EXPECT_EQ(rows.m_pixels, library_rgb(jpeg));
  }
}

TEST(JpegReader, LeavesCmykToTheGeneralDecoder) {
  const std::string jpeg = jpeg_of(picture(64, 48, 4, VIPS_INTERPRETATION_CMYK), "[Q=90]");
  const JpegReader reader(jpeg);
  EXPECT_FALSE(reader.decodes_itself());

  // The payload still re-encodes it, through the image library.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("cmyk_" + std::to_string(::getpid()) + ".jpg"))
          .string();
  // The temporary stream is flushed and closed at the end of this statement, before the payload
  // builder opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << jpeg;
  const std::string payload = make_image_payload(path, MapSettings());
  // Removed before the assertions below, which may return early.
  std::filesystem::remove(path);
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_THAT(payload, StartsWith(prefix));
  gsize length = 0;
  guchar* bytes = g_base64_decode(payload.c_str() + prefix.size(), &length);
  const std::string sent(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  // Different bytes show that the file was re-encoded rather than sent as it was.
  EXPECT_NE(sent, jpeg);
  // Three components: the four CMYK channels did not go out as they were.
  EXPECT_EQ(sampling_factors(sent).size(), 3u) << "sent as RGB";
}

TEST(JpegReader, RefusesAnOversizedImageFromItsHeader) {
  std::string jpeg = jpeg_of(picture(64, 48, 3, VIPS_INTERPRETATION_sRGB), "[Q=90]");
  // The frame header (FF C0, length, precision) gives height then width.
  const std::size_t frame = jpeg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  // Nothing is decoded here; the constructor is expected to throw from the declared size alone.
  jpeg.replace(frame + 5, 4, "\xEA\x60\xEA\x60");  // 60000 x 60000
  EXPECT_THAT([&] { JpegReader reader(jpeg); },
              ThrowsMessage<ImageError>(HasSubstr("image too large: 60000x60000")));
}

TEST(JpegReader, RefusesATruncatedFile) {
  const std::string jpeg = jpeg_of(picture(320, 240, 3, VIPS_INTERPRETATION_sRGB), "[Q=90]");
  // Half the file keeps the headers, so construction succeeds and the failure only shows when the
  // scan data runs out in read_rows. The string_view points into jpeg, which outlives the reader.
  JpegReader reader(std::string_view(jpeg).substr(0, jpeg.size() / 2));
  RgbRows rows(320);
  EXPECT_THAT([&] { reader.read_rows(rows); },
              ThrowsMessage<ImageError>(HasSubstr("cannot decode JPEG")));
}

// Broad shapes and gradients, as a photograph has, with a little noise.
ImageRef smooth_picture(int width, int height) {
  vips_init("image_jpeg_test");
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
  std::uint32_t state = 7;
  // Draws a disc centred at a third of the width and half the height, with a radius of a quarter
  // of the height, over ramps. Outside the disc, red climbs with x plus noise of 0 to 7, and green
  // climbs with y. Blue is a two-level step at two thirds of the width. Red stays at most 199 + 7
  // = 206.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525U + 1013904223U;
      const int dx = x - width / 3;
      const int dy = y - height / 2;
      const bool disc = dx * dx + dy * dy < (height / 4) * (height / 4);
      std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(disc ? 220 : x * 200 / width + (state >> 29));
      p[1] = static_cast<std::uint8_t>(disc ? 40 : y * 180 / height + 20);
      p[2] = static_cast<std::uint8_t>(x > width * 2 / 3 ? 200 : 60);
    }
  }
  return ImageRef(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3,
                                                  VIPS_FORMAT_UCHAR));
}

// Reduced decoding: the smallest N/8 of the image that is at least the
// wanted size, each side rounded up as the decoder rounds it; and the rows
// handed over are of that size.
TEST(JpegReader, DecodesReducedToTheSmallestScaleStillAtLeastTheWantedSize) {
  struct Case {
    const char* what;
    ImageSize image;
    ImageSize wanted;
    ImageSize decoded;
  };
  // Each decoded side is the image side times N/8, rounded up. For 1001 x 667 wanted at 100 x 67,
  // N = 1 already gives 126 x 84. For 1600 x 1200 wanted at 200 x 151, N = 1 gives 200 x 150, one
  // row short, so N = 2 gives 400 x 300.
  const Case cases[] = {
      {"an eighth is enough", {1600, 1200}, {180, 135}, {200, 150}},
      {"two eighths", {1600, 1200}, {360, 270}, {400, 300}},
      {"three eighths for one pixel more", {1600, 1200}, {401, 300}, {600, 450}},
      {"the height decides", {1600, 1200}, {200, 151}, {400, 300}},
      {"odd sides round up", {1001, 667}, {100, 67}, {126, 84}},
      {"nothing smaller fits", {640, 480}, {640, 480}, {640, 480}},
      {"a tiny image", {7, 5}, {7, 5}, {7, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string jpeg =
        jpeg_of(picture(static_cast<int>(c.image.width), static_cast<int>(c.image.height), 3,
                        VIPS_INTERPRETATION_sRGB),
                "[Q=85]");
    JpegReader reader(jpeg);
    ASSERT_EQ(reader.size(), c.image);
    // decode_at_least changes what size() reports, and read_rows then hands over rows of the
    // reduced size.
    reader.decode_at_least(c.wanted);
    EXPECT_EQ(reader.size(), c.decoded);
    RgbRows rows(c.decoded.width);
    reader.read_rows(rows);
    EXPECT_EQ(rows.m_pixels.size(),
              static_cast<std::size_t>(c.decoded.width * c.decoded.height * 3));
  }
}

std::int64_t mean_difference(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
  // Sums absolute differences over the length both vectors share, divides by a's length and scales
  // by 100. A sum of 300 over 200 values gives 150, that is 1.5 per value. An empty a gives 0.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    sum += std::abs(int(a[i]) - int(b[i]));
  }
  return a.empty() ? 0 : sum * 100 / static_cast<std::int64_t>(a.size());
}

// A reduced copy made from the reduced decode has the size of one made from
// the full decode and nearly its pixels; whatever is not reduced, or not
// decoded by the JPEG reader, comes out byte for byte as without it.
TEST(JpegReencode, ScaledDecodeKeepsTheSizeAndComesCloseToTheFullDecode) {
  const std::string photo = jpeg_of(smooth_picture(1600, 1200), "[Q=90]");
  JpegReencodeOptions full;
  // 1600 x 1200 with the longer side brought to 360 gives 360 x 270.
  full.max_side = 360;
  full.quality = 90;
  JpegReencodeOptions scaled = full;
  scaled.scaled_jpeg_decode = true;
  const std::string from_full = reencode_as_jpeg(photo, full);
  const std::string from_scaled = reencode_as_jpeg(photo, scaled);
  // Different bytes show that the reduced decode was actually taken.
  EXPECT_NE(from_scaled, from_full) << "made from the reduced decode";
  const JpegReader full_reader(from_full);
  const JpegReader scaled_reader(from_scaled);
  EXPECT_EQ(scaled_reader.size(), (ImageSize{360, 270}));
  EXPECT_EQ(scaled_reader.size(), full_reader.size());
  // Mean difference per channel value, in hundredths.
  EXPECT_LT(mean_difference(library_rgb(from_scaled), library_rgb(from_full)), 250);

  struct Same {
    const char* what;
    std::string bytes;
    std::int64_t max_side;
  };
  // Cases in which the flag must change nothing: no resize wanted (0), a picture already within
  // the side, and a CMYK JPEG the reader does not decode itself.
  const Same same[] = {
      {"a JPEG kept at its size", photo, 0},
      {"a JPEG within the side", jpeg_of(smooth_picture(300, 200), "[Q=90]"), 360},
      {"a CMYK JPEG", jpeg_of(picture(640, 480, 4, VIPS_INTERPRETATION_CMYK), "[Q=90]"), 360},
  };
  for (const Same& c : same) {
    SCOPED_TRACE(c.what);
    // Both option sets are changed together, so only the flag differs between them.
    full.max_side = c.max_side;
    scaled.max_side = c.max_side;
    EXPECT_EQ(reencode_as_jpeg(c.bytes, scaled), reencode_as_jpeg(c.bytes, full));
  }

  // The station's copy is made from the full decode, whatever the size.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("photo_" + std::to_string(::getpid()) + ".jpg"))
          .string();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << photo;
  const std::string payload = make_image_payload(path, MapSettings());
  std::filesystem::remove(path);
  JpegReencodeOptions station;  // the payload's defaults: 512 pixels, quality 85
  // Equal to the full-decode copy and unequal to the reduced one, so the payload builder does not
  // set scaled_jpeg_decode.
  EXPECT_EQ(payload, "data:image/jpeg;base64," + base64_encode(reencode_as_jpeg(photo, station)));
  station.scaled_jpeg_decode = true;
  EXPECT_NE(payload, "data:image/jpeg;base64," + base64_encode(reencode_as_jpeg(photo, station)));
}

std::string encode(ImageSize size, std::int64_t quality, int pixel_step) {
  // One uniform grey row, pixel_step bytes per pixel, reused for every row.
  const std::vector<std::uint8_t> row(std::size_t(size.width) * pixel_step, 128);
  JpegWriter writer(size, quality, pixel_step);
  for (std::int64_t y = 0; y < size.height; ++y) {
    writer.add_row(row.data());
  }
  return writer.finish();
}

TEST(JpegWriter, SubsamplesColourOnlyBelowQuality90) {
  struct Case {
    std::int64_t quality;
    std::vector<int> factors;  // 0x22: 2x2, 0x11: 1x1
  };
  // Quality 89 and 90 are the boundary. Below 90 the first component is sampled 2x2 and the others
  // 1x1; from 90 upward all are 1x1.
  const Case cases[] = {{1, {0x22, 0x11, 0x11}},
                        {89, {0x22, 0x11, 0x11}},
                        {90, {0x11, 0x11, 0x11}},
                        {100, {0x11, 0x11, 0x11}}};
  for (const Case& c : cases) {
    // Pixels of three and of four bytes give the same header, so the step changes only how rows
    // are read.
    for (int step : {3, 4}) {
      const std::string jpeg = encode({40, 30}, c.quality, step);
      // The JFIF segment comes first, directly after the start of the image.
      EXPECT_THAT(jpeg, StartsWith("\xFF\xD8\xFF\xE0")) << "JFIF header first";
      EXPECT_EQ(sampling_factors(jpeg), c.factors) << "quality " << c.quality << " step " << step;
      // The writer puts no EXIF block in its output.
      EXPECT_EQ(jpeg.find("Exif"), std::string::npos);
    }
  }
}

TEST(JpegWriter, RefusesQualityOutsideOneToHundred) {
  // Values just outside both ends of 1 to 100, and a negative one, are refused by the constructor
  // itself, before any row.
  for (std::int64_t quality : {0, -1, 101}) {
    EXPECT_THAT(
        [&] {
          JpegWriter writer({8, 8}, quality, 3);
        },
        ThrowsMessage<ImageError>(
            HasSubstr("JPEG quality out of range: " + std::to_string(quality))));
  }
}

TEST(JpegWriter, RefusesMissingOrExtraRows) {
  const std::vector<std::uint8_t> row(8 * 3, 10);
  JpegWriter short_of_rows({8, 2}, 85, 3);
  short_of_rows.add_row(row.data());
  // Only one of two rows was given, so finish refuses to write an incomplete image.
  EXPECT_THAT([&] { (void)short_of_rows.finish(); },
              ThrowsMessage<ImageError>(HasSubstr("rows missing")));
  JpegWriter full({8, 1}, 85, 3);
  full.add_row(row.data());
  // The image is one row high, so a second add_row is refused at once.
  EXPECT_THAT([&] { full.add_row(row.data()); },
              ThrowsMessage<ImageError>(HasSubstr("too many rows")));
}

}  // namespace
}  // namespace lorvane
