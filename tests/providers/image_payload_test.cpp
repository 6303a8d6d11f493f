/*
 * Tests make_image_payload, which turns an image reference into what is sent. http, https and data
 * references pass through unchanged. Anything else is read as a file and re-encoded as a baseline
 * JPEG data URI within a side limit. When that fails, or the raw-bytes switch is on, the file goes
 * out as its own bytes under the media type its extension names. Helpers build pixels, save them
 * in the format a file name's extension names and decode payloads back, while inspect_jpeg walks
 * the markers to check for a baseline frame and no EXIF. A double-precision Lanczos-3 reference
 * bounds the error of a large reduction.
 */
#include "worker/providers/image_payload.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include "worker/common/settings.hpp"

namespace lorvane {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

constexpr const char* k_jpeg_prefix = "data:image/jpeg;base64,";

// Interleaved pixels, 8-bit unless `wide` (then two bytes per sample).
struct Pixels {
  // When wide, each sample is two bytes, low byte first, as the deep-colour test builds them.
  int width = 0;
  int height = 0;
  int bands = 3;
  bool wide = false;
  std::vector<std::uint8_t> data;

  // Indexes 8-bit data only.
  std::uint8_t at(int x, int y, int band) const {
    return data[(std::size_t(y) * width + x) * bands + band];
  }
};

// Every pixel gets the same values, one band per value: {77, 0} is grey with a transparent alpha
// band.
Pixels filled(int width, int height, std::vector<int> values) {
  Pixels p{width, height, static_cast<int>(values.size()), false, {}};
  p.data.reserve(std::size_t(width) * height * p.bands);
  for (int i = 0; i < width * height; ++i) {
    for (int v : values) {
      p.data.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return p;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct ImageUnref {
  // Releases the one reference each vips constructor returns.
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageRef = std::unique_ptr<VipsImage, ImageUnref>;

ImageRef from_pixels(const Pixels& p) {
  vips_init("image_payload_test");
  // Two-byte samples take the 16-bit types. Three or more bands are colour and fewer are grey, so
  // four bands save as colour with alpha and two as grey with alpha.
  const VipsBandFormat format = p.wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
  ImageRef raw(vips_image_new_from_memory_copy(p.data.data(), p.data.size(), p.width, p.height,
                                               p.bands, format));
  VipsInterpretation interpretation =
      p.bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  if (p.wide) {
    interpretation = p.bands >= 3 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_GREY16;
  }
  VipsImage* out = nullptr;
  EXPECT_EQ(vips_copy(raw.get(), &out, "interpretation", interpretation, nullptr), 0)
      << vips_error_buffer();
  return ImageRef(out);
}

// Saves `p` in the format that `path`'s extension names; `options` are the
// saver's, e.g. "[Q=95]".
void write_image(const std::string& path, const ImageRef& image, const std::string& options = "") {
  // The saver comes from the path's extension; options are appended to it, e.g. "[Q=95]".
  ASSERT_EQ(vips_image_write_to_file(image.get(), (path + options).c_str(), nullptr), 0)
      << vips_error_buffer();
}

void write_image(const std::string& path, const Pixels& p, const std::string& options = "") {
  write_image(path, from_pixels(p), options);
}

// Deterministic noise over a gradient, with hard-edged blocks.
Pixels textured(int width, int height) {
  // Three block levels, 0, 70 and 140, on 37 x 23 tiles shifted per band, plus a ramp of 0 to 59
  // across the width and noise of 0 to 31. The largest value is 230.
  Pixels p{width, height, 3, false, {}};
  p.data.resize(std::size_t(width) * height * 3);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int b = 0; b < 3; ++b) {
        state = state * 1664525U + 1013904223U;
        const int block = ((x / 37 + y / 23 + b) % 3) * 70;
        const int value = block + (x * 60 / width) + static_cast<int>(state >> 27);
        p.data[(std::size_t(y) * width + x) * 3 + b] =
            static_cast<std::uint8_t>(std::min(value, 255));
      }
    }
  }
  return p;
}

std::string decode_base64(const std::string& text) {
  gsize length = 0;
  // g_base64_decode allocates the result, which is copied into the string and freed.
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

std::string raw_form(const std::string& media_type, const std::string& path) {
  const std::string bytes = read_bytes(path);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  // The form a payload takes when the file goes out as its own bytes.
  std::string out = "data:" + media_type + ";base64," + encoded;
  g_free(encoded);
  return out;
}

// What the JPEG's markers say, up to the start of the scan.
struct JpegFacts {
  int frame_marker = 0;  // 0xC0 baseline, 0xC2 progressive
  bool has_exif = false;
};

JpegFacts inspect_jpeg(const std::string& jpeg) {
  JpegFacts facts;
  // Starts past the two-byte start-of-image marker.
  std::size_t at = 2;
  // Stops when fewer than four bytes remain or a segment does not begin with 0xFF, keeping what
  // was found so far.
  while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
    const int marker = static_cast<std::uint8_t>(jpeg[at + 1]);
    const std::size_t length =
        static_cast<std::uint8_t>(jpeg[at + 2]) << 8 | static_cast<std::uint8_t>(jpeg[at + 3]);
    // C0 to CF are frame headers, except the three codes excluded here, which mark other segments.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      facts.frame_marker = marker;
    }
    // An APP1 segment whose data starts with "Exif".
    if (marker == 0xE1 && jpeg.compare(at + 4, 4, "Exif") == 0) {
      facts.has_exif = true;
    }
    // Stops at the start of the scan, since entropy-coded data follows rather than segments.
    if (marker == 0xDA) {
      break;
    }
    at += 2 + length;
  }
  return facts;
}

// Decodes a re-encoded payload; fails the test when it is not one.
Pixels decode_payload(const std::string& payload) {
  EXPECT_THAT(payload, StartsWith(k_jpeg_prefix));
  const std::string jpeg = decode_base64(payload.substr(std::string(k_jpeg_prefix).size()));
  const JpegFacts facts = inspect_jpeg(jpeg);
  EXPECT_EQ(facts.frame_marker, 0xC0) << "not a baseline JPEG";
  EXPECT_FALSE(facts.has_exif);
  ImageRef image(vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr));
  // On failure, records it and clears the library's error text so a later message is not mixed
  // with this one. Returns empty Pixels, with width and height 0.
  if (!image) {
    ADD_FAILURE() << "undecodable JPEG: " << vips_error_buffer();
    vips_error_clear();
    return {};
  }
  // A JPEG decodes to 8-bit samples, so the bytes fill data in the non-wide layout.
  Pixels p{image->Xsize, image->Ysize, image->Bands, false, {}};
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  p.data.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return p;
}

// The pixels the image library decodes from the file at `file_path`.
Pixels decode_file(const std::string& file_path) {
  // The source as the library decodes it; used as the reference's input so that loss in the saved
  // file is not counted.
  const ImageRef image(vips_image_new_from_file(file_path.c_str(), nullptr));
  if (!image) {
    ADD_FAILURE() << "undecodable file: " << vips_error_buffer();
    vips_error_clear();
    return {};
  }
  Pixels p{image->Xsize, image->Ysize, image->Bands, false, {}};
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  p.data.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return p;
}

class ImagePayload : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "image_payload_XXXXXX").string();
    // mkdtemp fills in the X's in place; the test stops if no directory could be made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }

  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  void set(const char* name, const char* value) { m_settings.set(name, value); }
  void unset(const char* name) { m_settings.unset(name); }
  // The payload of `ref` with the settings set so far (none at first).
  std::string payload_of(const std::string& ref) const {
    return make_image_payload(ref, m_settings);
  }

  std::filesystem::path m_dir;
  MapSettings m_settings;
};

TEST_F(ImagePayload, PassesReferencesThroughWithoutReadingSettings) {
  set("LORVANE_RAW_IMAGE_BYTES", "1");
  set("LORVANE_MAX_IMAGE_SIDE", "big");
  // Both settings hold values that would fail if read, so pass-through must not read them. A bare
  // "data:" passes too.
  for (const char* ref :
       {"http://h/a.png", "https://h/a.png", "data:image/png;base64,AAAA", "data:"}) {
    EXPECT_EQ(payload_of(ref), ref);
  }
}

TEST_F(ImagePayload, TreatsOtherReferencesAsFiles) {
  // The prefixes are matched case-sensitively and other schemes are not known, so all three are
  // read as files and fail.
  for (const char* ref : {"HTTP://h/a.png", "Data:x", "ftp://h/a.png"}) {
    EXPECT_THAT([&] { (void)payload_of(ref); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("No such file or directory: '" + std::string(ref))));
  }
}

TEST_F(ImagePayload, ResizesByTheLongerSide) {
  struct Case {
    int width, height;
    const char* limit;  // nullptr: unset
    int expected_width, expected_height;
  };
  // Worked: 301 x 512 with a longer side of 256 is halved, and 150.5 comes out 150. 1000 x 3 at
  // 512 gives 1.536 rows, which becomes 2. 3000 x 2 gives 0.34 rows, kept at 1. Unset and "" mean
  // 512, "0" and " -3 " mean no resize, and a picture within the limit keeps its size.
  const Case cases[] = {
      {640, 480, nullptr, 512, 384}, {640, 480, "", 512, 384},    {301, 512, "256", 150, 256},
      {512, 300, nullptr, 512, 300}, {1300, 700, "0", 1300, 700}, {900, 600, " -3 ", 900, 600},
      {1000, 3, "512", 512, 2},      {3000, 2, "+512", 512, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " limit " +
                 (c.limit ? c.limit : "unset"));
    const std::string file = path("in.png");
    write_image(file, textured(c.width, c.height));
    if (c.limit) {
      set("LORVANE_MAX_IMAGE_SIDE", c.limit);
    } else {
      unset("LORVANE_MAX_IMAGE_SIDE");
    }
    const Pixels out = decode_payload(payload_of(file));
    EXPECT_EQ(out.width, c.expected_width);
    EXPECT_EQ(out.height, c.expected_height);
    EXPECT_EQ(out.bands, 3);
  }
}

TEST_F(ImagePayload, ReencodesJpegAtItsOwnSizeWithoutExif) {
  // A JPEG at exactly the limit, stored with its EXIF orientation "rotate 90":
  // it comes out re-encoded, as stored, and without EXIF.
  Pixels p = filled(200, 100, {220, 20, 20});
  for (int y = 0; y < 100; ++y) {
    for (int x = 100; x < 200; ++x) {
      p.data[(std::size_t(y) * 200 + x) * 3 + 0] = 20;
      p.data[(std::size_t(y) * 200 + x) * 3 + 2] = 220;
    }
  }
  ImageRef image = from_pixels(p);
  // Orientation 6 is set as metadata; the saver writes it into an EXIF block, which the next
  // checks confirm.
  vips_image_set_int(image.get(), "orientation", 6);
  const std::string file = path("rotated.jpg");
  write_image(file, image, "[Q=95]");
  ASSERT_TRUE(inspect_jpeg(read_bytes(file)).has_exif);
  {
    const ImageRef stored(vips_image_new_from_file(file.c_str(), nullptr));
    int orientation = 0;
    ASSERT_EQ(vips_image_get_int(stored.get(), "orientation", &orientation), 0);
    ASSERT_EQ(orientation, 6);
  }
  set("LORVANE_MAX_IMAGE_SIDE", "200");

  // The longer side equals the limit, so nothing is resized, yet the bytes are re-encoded rather
  // than sent as they are.
  const std::string payload = payload_of(file);
  EXPECT_NE(payload, raw_form("image/jpeg", file));
  const Pixels out = decode_payload(payload);
  // 200 x 100 as stored, not turned to 100 x 200 by the orientation; the colours below show that
  // it is not mirrored either.
  ASSERT_EQ(out.width, 200);
  ASSERT_EQ(out.height, 100);
  EXPECT_NEAR(out.at(20, 50, 0), 220, 4);   // left stays red
  EXPECT_NEAR(out.at(180, 50, 2), 220, 4);  // right stays blue
}

TEST_F(ImagePayload, ConvertsToRgbAndDropsAlphaWithoutBlending) {
  struct Case {
    const char* name;
    Pixels pixels;
    std::vector<int> expected;
  };
  // The 16-bit samples 51400, 7710 and 23130 are 200, 30 and 90 times 257, so reduced to 8 bits
  // they give the same colour as the other cases.
  Pixels wide{8, 8, 3, true, {}};
  for (int i = 0; i < 64; ++i) {
    for (std::uint16_t v : {std::uint16_t(51400), std::uint16_t(7710), std::uint16_t(23130)}) {
      wide.data.push_back(static_cast<std::uint8_t>(v & 0xFF));
      wide.data.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  // Alpha, even 0, is dropped without blending against a background, so a fully transparent pixel
  // keeps its colour.
  const Case cases[] = {
      {"grey.png", filled(8, 8, {77}), {77, 77, 77}},
      {"grey_alpha.png", filled(8, 8, {77, 0}), {77, 77, 77}},
      {"transparent.png", filled(8, 8, {200, 30, 90, 0}), {200, 30, 90}},
      {"half.png", filled(8, 8, {200, 30, 90, 128}), {200, 30, 90}},
      {"deep.png", wide, {200, 30, 90}},
  };
  set("LORVANE_JPEG_QUALITY", "100");
  // Quality 100 keeps the JPEG loss within the tolerance of 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_image(path(c.name), c.pixels);
    const Pixels out = decode_payload(payload_of(path(c.name)));
    ASSERT_EQ(out.bands, 3);
    for (int band = 0; band < 3; ++band) {
      EXPECT_NEAR(out.at(4, 4, band), c.expected[band], 2) << "band " << band;
    }
  }
}

TEST_F(ImagePayload, SendsOnlyTheFirstFrame) {
  Pixels frames = filled(32, 64, {255, 0, 0});
  // From the middle of the data onward every pixel turns blue, so with page-height 32 the second
  // page is blue and the first red.
  for (std::size_t i = frames.data.size() / 2; i < frames.data.size(); i += 3) {
    frames.data[i] = 0;
    frames.data[i + 2] = 255;
  }
  ImageRef image = from_pixels(frames);
  // page-height 32 splits the 64 rows into two frames, which the GIF saver writes as an animation.
  vips_image_set_int(image.get(), "page-height", 32);
  const std::string file = path("anim.gif");
  write_image(file, image);

  const Pixels out = decode_payload(payload_of(file));
  ASSERT_EQ(out.width, 32);
  ASSERT_EQ(out.height, 32);
  // Red at the centre: this is the first frame.
  EXPECT_GT(out.at(16, 16, 0), 200);
  EXPECT_LT(out.at(16, 16, 2), 50);
}

TEST_F(ImagePayload, ReadsTheFileAgainAtEveryBuild) {
  // Each build reads the file again; no state outlasts a call.
  const std::string file = path("replaced.png");
  write_image(file, textured(300, 200));
  EXPECT_EQ(decode_payload(payload_of(file)).width, 300);
  write_image(file, textured(120, 90));
  EXPECT_EQ(decode_payload(payload_of(file)).width, 120);
}

// Writes a valid PNG header declaring `width` x `height` with almost no data.
std::string declared_png(std::uint32_t width, std::uint32_t height) {
  const auto crc32 = [](const std::string& bytes) {
    // The CRC-32 that PNG chunks carry, computed over chunk type and body, bit by bit with the
    // reflected polynomial.
    std::uint32_t crc = 0xFFFFFFFFU;
    for (char c : bytes) {
      crc ^= static_cast<std::uint8_t>(c);
      for (int k = 0; k < 8; ++k) {
        // 0U - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed without a branch.
        crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
      }
    }
    return ~crc;
  };
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& body) {
    // Chunk layout: body length, type, body, CRC.
    return be32(static_cast<std::uint32_t>(body.size())) + type + body + be32(crc32(type + body));
  };
  // The header declares the width and height, while the image data below is far too short for
  // them, so decoding must either fail or be refused by size.
  const std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // A zlib stream holding five zero bytes in one stored block.
  const std::string idat("\x78\x01\x01\x05\x00\xFA\xFF\x00\x00\x00\x00\x00\x00\x05\x00\x01", 16);
  return "\x89PNG\r\n\x1A\n" + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
}

TEST_F(ImagePayload, SendsRawBytesWhenReencodingFails) {
  std::string jpeg;
  {
    write_image(path("whole.jpg"), textured(640, 480), "[Q=90]");
    jpeg = read_bytes(path("whole.jpg"));
  }
  std::string png;
  {
    write_image(path("whole.png"), textured(640, 480));
    png = read_bytes(path("whole.png"));
  }
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  };
  // Truncated and corrupt files, text, an empty file and headers declaring huge sizes all go out
  // as their own bytes. "notes" has no extension and gets image/png, and ".PNG" counts in any
  // letter case.
  const Case cases[] = {
      {"truncated.jpg", jpeg.substr(0, jpeg.size() * 6 / 10), "image/jpeg"},
      {"truncated.PNG", png.substr(0, png.size() / 2), "image/png"},
      {"corrupt.webp", "RIFF\x10\x00\x00\x00WEBPVP8 garbage garbage", "image/webp"},
      {"notes", "just some text, not an image", "image/png"},
      {"empty.gif", "", "image/gif"},
      {"bomb.png", declared_png(50000, 50000), "image/png"},
      {"tall.tiff", declared_png(20000, 10000), "image/tiff"},
  };
  // Run both with a side limit and with none.
  for (const char* limit : {"512", "0"}) {
    set("LORVANE_MAX_IMAGE_SIDE", limit);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " limit " + limit);
      write_bytes(path(c.name), c.bytes);
      EXPECT_EQ(payload_of(path(c.name)), raw_form(c.type, path(c.name)));
    }
  }
}

TEST_F(ImagePayload, SendsRawBytesForRowsBeyondTheSideLimit) {
  // 100000 x 2 is still re-encoded: 2 x 512 / 100000 is about 0.01 rows, kept at 1. One pixel
  // wider goes out as raw bytes.
  write_image(path("wide.png"), filled(100000, 2, {10, 200, 30}));
  const Pixels out = decode_payload(payload_of(path("wide.png")));
  EXPECT_EQ(out.width, 512);
  EXPECT_EQ(out.height, 1);

  write_image(path("wider.png"), filled(100001, 2, {10, 200, 30}));
  EXPECT_EQ(payload_of(path("wider.png")), raw_form("image/png", path("wider.png")));
}

TEST_F(ImagePayload, SendsRawBytesWhenEncoderRefusesQuality) {
  write_image(path("q.png"), textured(64, 48));
  // These are whole numbers, but out of range or beyond 32 bits. The encoder refuses them and the
  // file goes out as its own bytes, without an error.
  for (const char* quality : {"0", "101", "-5", "99999999999"}) {
    set("LORVANE_JPEG_QUALITY", quality);
    EXPECT_EQ(payload_of(path("q.png")), raw_form("image/png", path("q.png"))) << quality;
  }
}

TEST_F(ImagePayload, HandsQualityToEncoder) {
  write_image(path("q.png"), textured(256, 256));
  set("LORVANE_JPEG_QUALITY", "10");
  // Surrounding spaces are allowed: " 100 " below reads as 100.
  const std::string low = payload_of(path("q.png"));
  set("LORVANE_JPEG_QUALITY", " 100 ");
  const std::string high = payload_of(path("q.png"));
  // Quality 10 must give under a third of the quality-100 size.
  EXPECT_LT(low.size() * 3, high.size());
  // Both payloads are still checked as baseline JPEGs without EXIF.
  decode_payload(low);
  decode_payload(high);
}

TEST_F(ImagePayload, RawBytesSwitchTakesOnlyOnWords) {
  write_image(path("pic.JPEG"), textured(64, 48));
  const std::string raw = raw_form("image/jpeg", path("pic.JPEG"));
  // Only these word values switch it on, in any letter case; "on" and "y" below do not.
  for (const char* on : {"1", "true", "TRUE", "Yes"}) {
    set("LORVANE_RAW_IMAGE_BYTES", on);
    EXPECT_EQ(payload_of(path("pic.JPEG")), raw) << on;
  }
  for (const char* off : {"", "0", "on", "y", "no"}) {
    set("LORVANE_RAW_IMAGE_BYTES", off);
    const std::string payload = payload_of(path("pic.JPEG"));
    EXPECT_NE(payload, raw) << off;
    // With the switch off, the file is re-encoded at its own size, 64 wide.
    EXPECT_EQ(decode_payload(payload).width, 64) << off;
  }
}

TEST_F(ImagePayload, RawBytesSwitchSkipsSizeSettings) {
  write_bytes(path("photo.gif"), "GIF89a not really");
  set("LORVANE_RAW_IMAGE_BYTES", "yes");
  set("LORVANE_MAX_IMAGE_SIDE", "huge");
  set("LORVANE_JPEG_QUALITY", "best");
  // With the switch on, the side and quality settings are never parsed, so "huge" and "best" cause
  // no error.
  EXPECT_EQ(payload_of(path("photo.gif")), raw_form("image/gif", path("photo.gif")));
}

TEST_F(ImagePayload, BadWholeNumberFailsBeforeTheFileIsRead) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Non-integers and a blank value. An empty side means unset in the resize test, but three spaces
  // for quality are refused here.
  const Case cases[] = {{"LORVANE_MAX_IMAGE_SIDE", "big"},
                        {"LORVANE_MAX_IMAGE_SIDE", "512.0"},
                        {"LORVANE_JPEG_QUALITY", "8.5"},
                        {"LORVANE_JPEG_QUALITY", "   "}};
  write_bytes(path("broken.png"), "not an image");
  // Both settings are cleared each time, so only the one under test is bad.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    unset("LORVANE_MAX_IMAGE_SIDE");
    unset("LORVANE_JPEG_QUALITY");
    set(c.name, c.value);
    // A broken file and a missing file give the same setting error, so the settings are parsed
    // before the file is opened.
    for (const char* file : {"broken.png", "missing.png"}) {
      EXPECT_THAT([&] { (void)payload_of(path(file)); },
                  ThrowsMessage<SettingError>(HasSubstr(c.name)));
    }
  }
}

TEST_F(ImagePayload, MissingFileFailsWithSystemMessage) {
  // The missing file fails the same way with the switch off and on.
  for (const char* raw : {"0", "1"}) {
    set("LORVANE_RAW_IMAGE_BYTES", raw);
    EXPECT_THAT([&] { (void)payload_of(path("gone.jpg")); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("No such file or directory: '" + path("gone.jpg") + "'")));
  }
}

TEST_F(ImagePayload, FileOverTheLimitOrNotRegularFailsInBothForms) {
  write_bytes(path("big.png"), "not an image");
  // A FIFO with no writer: opening it for reading would wait for one, so it must be refused by its
  // file type.
  ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
  set("LORVANE_MAX_FILE_BYTES", "11");
  for (const char* raw : {"0", "1"}) {
    set("LORVANE_RAW_IMAGE_BYTES", raw);
    // "not an image" is 12 bytes, one over the limit of 11.
    EXPECT_THAT([&] { (void)payload_of(path("big.png")); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("has 12 bytes, more than the limit of 11 bytes")));
    EXPECT_THAT([&] { (void)payload_of(path("pipe.png")); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("Not a regular file: '" + path("pipe.png") + "'")));
  }
  set("LORVANE_MAX_FILE_BYTES", "12");
  // A limit equal to the size is accepted, and the undecodable text then goes out as its own
  // bytes.
  EXPECT_THAT(payload_of(path("big.png")), StartsWith("data:image/png;base64,"));
}

// The file's own bytes go out only up to the raw-bytes bound. Beyond it the
// asset fails saying why; a large file that no decoder takes for an image is
// refused without being read whole.
TEST_F(ImagePayload, RawBytesAreBounded) {
  const std::int64_t bound = k_max_raw_payload_bytes;
  const auto sized = [&](const std::string& name, std::int64_t size, const std::string& head = "") {
    write_bytes(path(name), head);
    // resize_file pads with zeros after the head.
    std::filesystem::resize_file(path(name), static_cast<std::uintmax_t>(size));  // zeros, sparse
    return path(name);
  };
  struct Case {
    const char* name;
    const char* raw;
    std::int64_t size;
    std::string head;
    const char* why;  // nullptr: sent as the file's own bytes
  };
  const std::string png_signature = "\x89PNG\r\n\x1a\n";
  // With raw bytes on, the bound itself is allowed and one byte more is refused. With raw bytes
  // off, a file no decoder takes goes out raw up to the bound, but one over it is refused, even
  // behind a PNG signature. A valid header that fails to re-encode gives its own reason.
  const Case cases[] = {
      {"at-bound.bin", "1", bound, "", nullptr},
      {"over-bound.bin", "1", bound + 1, "", "(LORVANE_RAW_IMAGE_BYTES is on)"},
      {"over-bound.png", "1", bound + 1, png_signature, "(LORVANE_RAW_IMAGE_BYTES is on)"},
      {"not-an-image.dat", "0", bound, "", nullptr},
      {"huge-not-an-image.dat", "0", std::int64_t{250} << 20, "",
       "(no image format the worker decodes begins like it)"},
      {"zeros-after-signature.png", "0", bound + 1, png_signature,
       "(no image format the worker decodes begins like it)"},
      {"broken.png", "0", bound + 1, declared_png(1000, 1000), "(it could not be re-encoded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("LORVANE_RAW_IMAGE_BYTES", c.raw);
    const std::string file = sized(c.name, c.size, c.head);
    if (c.why == nullptr) {
      const std::string payload = payload_of(file);
      EXPECT_THAT(payload, StartsWith("data:"));
      // The base64 length is 4 * ceil(n / 3): for the bound of 16777216 bytes, 22369624 characters
      // after the comma.
      EXPECT_EQ(payload.size() - payload.find(',') - 1,
                static_cast<std::size_t>((c.size + 2) / 3 * 4));
    } else {
      EXPECT_THAT(
          [&] { (void)payload_of(file); },
          ThrowsMessage<std::runtime_error>(AllOf(
              HasSubstr("Too large to send as the file's own bytes: '" + file + "' has " +
                        std::to_string(c.size) + " bytes, more than the limit of 16777216 bytes "),
              HasSubstr(c.why))));
    }
    std::filesystem::remove(file);
  }
}

// An exact reference: separable Lanczos-3 widened by the scale, pixel
// centres aligned, edges replicated, in double precision.
std::vector<double> reference_reduce(const std::vector<double>& in, int in_w, int in_h, int bands,
                                     int out_w, int out_h) {
  const auto lanczos3 = [](double x) {
    if (x == 0.0) {
      return 1.0;
    }
    if (std::abs(x) >= 3.0) {
      return 0.0;
    }
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
  };
  // Reduces along one axis: `n_in` samples with stride `step` per line.
  const auto pass = [&](const std::vector<double>& src, int w, int h, bool horizontal, int n_out) {
    const int n_in = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const int out_w_here = horizontal ? n_out : w;
    std::vector<double> dst(std::size_t(horizontal ? n_out * h : w * n_out) * bands);
    const double scale = double(n_in) / n_out;
    for (int o = 0; o < n_out; ++o) {
      const double centre = (o + 0.5) * scale;
      // Keeps taps within three widened lobes. For 1536 to 128 the scale is 12 and output 0 is
      // centred at 6, so i runs from -30 to 42: 73 taps.
      const int lo = static_cast<int>(std::floor(centre - 3 * scale));
      const int hi = static_cast<int>(std::ceil(centre + 3 * scale));
      std::vector<double> weights;
      double total = 0;
      for (int i = lo; i <= hi; ++i) {
        weights.push_back(lanczos3((i + 0.5 - centre) / scale));
        total += weights.back();
      }
      for (int line = 0; line < lines; ++line) {
        for (int b = 0; b < bands; ++b) {
          double sum = 0;
          for (int i = lo; i <= hi; ++i) {
            // Replicates the edge samples for taps outside the image.
            const int k = std::clamp(i, 0, n_in - 1);
            const std::size_t at =
                horizontal ? (std::size_t(line) * w + k) : (std::size_t(k) * w + line);
            sum += weights[i - lo] * src[at * bands + b];
          }
          const std::size_t out_at = horizontal ? (std::size_t(line) * out_w_here + o)
                                                : (std::size_t(o) * out_w_here + line);
          dst[out_at * bands + b] = sum / total;
        }
      }
    }
    return dst;
  };
  // Horizontal first, then vertical on its result, still at the source height.
  return pass(pass(in, in_w, in_h, true, out_w), out_w, in_h, false, out_h);
}

TEST_F(ImagePayload, LargeReductionMatchesExactLanczosOnAverage) {
  // A PNG (general image library) and a JPEG (decoded by libjpeg-turbo
  // directly); the reference starts from the pixels the file decodes to.
  const Pixels textured_source = textured(1536, 1152);
  set("LORVANE_MAX_IMAGE_SIDE", "128");
  set("LORVANE_JPEG_QUALITY", "100");
  for (const std::string name : {"large.png", "large.jpg"}) {
    SCOPED_TRACE(name);
    write_image(path(name), textured_source, name.ends_with(".jpg") ? "[Q=100]" : "");
    const Pixels source = decode_file(path(name));
    ASSERT_EQ(source.bands, 3);
    const Pixels out = decode_payload(payload_of(path(name)));
    // 1536 x 1152 with the longer side at 128 is a factor of 12, giving 128 x 96.
    ASSERT_EQ(out.width, 128);
    ASSERT_EQ(out.height, 96);

    const std::vector<double> exact = reference_reduce(
        std::vector<double>(source.data.begin(), source.data.end()), 1536, 1152, 3, 128, 96);
    // Edges may be treated either way (replicated here), so the largest
    // difference is taken away from them, within the filter's reach.
    double difference = 0;
    double largest = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
      // Rounded and clamped as an 8-bit output would be.
      const double expected = std::clamp(std::nearbyint(exact[i]), 0.0, 255.0);
      difference += out.data[i] - expected;
      const int x = static_cast<int>(i / 3 % 128);
      const int y = static_cast<int>(i / 3 / 128);
      // Three output pixels are left out at each border, since three lobes of 12 inputs reach
      // three outputs.
      if (x >= 3 && x < 125 && y >= 3 && y < 93) {
        largest = std::max(largest, std::abs(out.data[i] - expected));
      }
    }
    const double mean = difference / static_cast<double>(exact.size());
    // The mean may drift by at most a quarter level, and away from the edges no sample by more
    // than 6. This leaves room for the quality-100 JPEG's own loss.
    EXPECT_LE(std::abs(mean), 0.25) << "mean difference " << mean;
    EXPECT_LE(largest, 6.0) << "mean difference " << mean;
  }
}

}  // namespace
}  // namespace lorvane
