// Payload build time and memory, one process per measurement.
//
//   payload_bench generate DIR   writes the sample images into DIR
//   payload_bench run FILE COUNT builds the payload of FILE once to warm up,
//                                then COUNT times, and prints
//                                "times_ms ...", "form raw-bytes|re-encoded",
//                                "payload_bytes N",
//                                "rss_before_kb N" and "peak_rss_kb N".
//   payload_bench bare FILE COUNT the floor for a JPEG: a bare libjpeg-turbo
//                                decode of FILE (whole, to RGB) plus the
//                                encoding of a 512-pixel picture taken from
//                                it by point sampling; prints the same lines.
// Settings come from the environment as in the worker.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips.h>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>
#include <cstdio>

#include "worker/common/settings_source.hpp"
#include "worker/providers/base64.hpp"
#include "worker/providers/image_file.hpp"
#include "worker/providers/image_payload.hpp"
#include "worker/providers/image_target_size.hpp"
#include "worker/providers/media_types.hpp"

namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageRef = std::unique_ptr<VipsImage, ImageUnref>;

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_resident_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A photo-like picture: smooth shapes, fine detail and a little noise.
std::vector<std::uint8_t> photo_pixels(int width, int height, int bands) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * bands);
  std::uint32_t state = 2024;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int b = 0; b < bands; ++b) {
        state = state * 1664525U + 1013904223U;
        double v = 128 + 70 * std::sin(x / 97.0 + b) * std::cos(y / 131.0 - b) +
                   25 * std::sin((x + 2 * y) / 11.0) + static_cast<int>(state >> 28) - 8;
        if (b == 3) {
          v = 255.0 * x / width;
        }
        pixels[(std::size_t(y) * width + x) * bands + b] =
            static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return pixels;
}

bool write_photo(const std::string& path, int width, int height, int bands, const char* options) {
  const std::vector<std::uint8_t> pixels = photo_pixels(width, height, bands);
  ImageRef image(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands,
                                                 VIPS_FORMAT_UCHAR));
  VipsImage* tagged = nullptr;
  if (vips_copy(image.get(), &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    return false;
  }
  const ImageRef owned(tagged);
  return vips_image_write_to_file(tagged, (path + options).c_str(), nullptr) == 0;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG whose header declares `width` x `height` over a few bytes of data.
std::string declared_png(std::uint32_t width, std::uint32_t height) {
  const auto crc32 = [](const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (char c : bytes) {
      crc ^= static_cast<std::uint8_t>(c);
      for (int k = 0; k < 8; ++k) {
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
    return be32(static_cast<std::uint32_t>(body.size())) + type + body + be32(crc32(type + body));
  };
  const std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string idat("\x78\x01\x01\x05\x00\xFA\xFF\x00\x00\x00\x00\x00\x00\x05\x00\x01", 16);
  return "\x89PNG\r\n\x1A\n" + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
}

int generate(const std::string& dir) {
  if (VIPS_INIT("payload_bench") != 0) {
    return 1;
  }
  const bool ok = write_photo(dir + "/photo_640x480.jpg", 640, 480, 3, "[Q=90]") &&
                  write_photo(dir + "/photo_1920x1080.jpg", 1920, 1080, 3, "[Q=90]") &&
                  write_photo(dir + "/photo_4000x3000.jpg", 4000, 3000, 3, "[Q=90]") &&
                  write_photo(dir + "/photo_6000x4000.jpg", 6000, 4000, 3, "[Q=90]") &&
                  write_photo(dir + "/alpha_2048x1536.png", 2048, 1536, 4, "");
  if (!ok) {
    std::fprintf(stderr, "cannot write samples: %s\n", vips_error_buffer());
    return 1;
  }
  const std::string jpeg = read_bytes(dir + "/photo_4000x3000.jpg");
  write_bytes(dir + "/truncated_4000x3000.jpg", jpeg.substr(0, jpeg.size() / 2));
  std::string corrupt = jpeg;
  for (std::size_t i = 2000; i < corrupt.size(); i += 997) {
    corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  }
  write_bytes(dir + "/bitflipped_4000x3000.jpg", corrupt);
  write_bytes(dir + "/unknown.bin", std::string(1 << 20, 'x'));
  write_bytes(dir + "/bomb_50000x50000.png", declared_png(50000, 50000));
  write_bytes(dir + "/bomb_13000x13000.png", declared_png(13000, 13000));
  // Ten million pixels in one row: little data, a very wide row.
  VipsImage* black = nullptr;
  if (vips_black(&black, 10'000'000, 1, "bands", 3, nullptr) != 0) {
    return 1;
  }
  const ImageRef wide(black);
  if (vips_tiffsave(black, (dir + "/wide_10000000x1.tif").c_str(), "compression",
                    VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, nullptr) != 0) {
    return 1;
  }
  return 0;
}

int run(const std::string& file, int count) {
  const long before = resident_kb();
  // The payload settings as the worker would read them.
  const lorvane::EnvironmentSettings settings{};
  std::string payload = lorvane::make_image_payload(file, settings);
  std::printf("times_ms");
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    payload = lorvane::make_image_payload(file, settings);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf(" %.3f", took.count());
  }
  // The raw-bytes form has the name's type and the Base64 length of the whole
  // file (told apart without another copy of the file in memory).
  const std::string raw_prefix =
      "data:" + std::string(lorvane::guess_media_type(file)) + ";base64,";
  const bool raw = payload.starts_with(raw_prefix) &&
                   payload.size() ==
                       raw_prefix.size() + lorvane::base64_length(std::filesystem::file_size(file));
  std::printf("\nform %s\n", raw ? "raw-bytes" : "re-encoded");
  std::printf("payload_bytes %zu\n", payload.size());
  std::printf("rss_before_kb %ld\npeak_rss_kb %ld\n", before, peak_resident_kb());
  return 0;
}

// Decodes `jpeg` whole with libjpeg-turbo's defaults and encodes a
// 512-pixel picture point-sampled from it (quality 85, optimised tables).
// Returns the size of the encoded picture. libjpeg's default error handler
// ends the process on a failure: the samples are good JPEGs.
std::size_t bare_decode_encode(const std::string& jpeg) {
  jpeg_decompress_struct in{};
  jpeg_error_mgr in_errors{};
  in.err = jpeg_std_error(&in_errors);
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&in, TRUE);
  in.out_color_space = JCS_RGB;
  jpeg_start_decompress(&in);
  const lorvane::ImageSize source{in.output_width, in.output_height};
  const lorvane::ImageSize target = lorvane::target_size(source, 512);
  std::vector<std::uint8_t> row(std::size_t(source.width) * 3);
  std::vector<std::uint8_t> small(std::size_t(target.width * target.height) * 3);
  while (in.output_scanline < in.output_height) {
    const std::int64_t y = in.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&in, rows, 1);
    const std::int64_t ty = y * target.height / source.height;
    if ((ty * source.height + source.height - 1) / target.height == y) {
      for (std::int64_t tx = 0; tx < target.width; ++tx) {
        std::copy_n(row.data() + tx * source.width / target.width * 3, 3,
                    small.data() + (ty * target.width + tx) * 3);
      }
    }
  }
  jpeg_finish_decompress(&in);
  jpeg_destroy_decompress(&in);

  jpeg_compress_struct out{};
  jpeg_error_mgr out_errors{};
  out.err = jpeg_std_error(&out_errors);
  jpeg_create_compress(&out);
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&out, &bytes, &length);
  out.image_width = static_cast<JDIMENSION>(target.width);
  out.image_height = static_cast<JDIMENSION>(target.height);
  out.input_components = 3;
  out.in_color_space = JCS_RGB;
  jpeg_set_defaults(&out);
  jpeg_set_quality(&out, 85, TRUE);
  out.optimize_coding = TRUE;
  jpeg_start_compress(&out, TRUE);
  while (out.next_scanline < out.image_height) {
    JSAMPROW rows[1] = {small.data() + std::size_t(out.next_scanline) * target.width * 3};
    jpeg_write_scanlines(&out, rows, 1);
  }
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  std::free(bytes);
  return length;
}

int bare(const std::string& file, int count) {
  const long before = resident_kb();
  std::size_t length =
      bare_decode_encode(lorvane::read_image_file(file, lorvane::k_default_max_file_bytes));
  std::printf("times_ms");
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // The file is read at every build, as the payload does.
    length = bare_decode_encode(lorvane::read_image_file(file, lorvane::k_default_max_file_bytes));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf(" %.3f", took.count());
  }
  std::printf("\nform re-encoded\npayload_bytes %zu\n", length);
  std::printf("rss_before_kb %ld\npeak_rss_kb %ld\n", before, peak_resident_kb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 3) {
    return generate(argv[2]);
  }
  if ((mode == "run" || mode == "bare") && argc == 4) {
    try {
      return mode == "run" ? run(argv[2], std::stoi(argv[3])) : bare(argv[2], std::stoi(argv[3]));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "payload_bench: %s\n", error.what());
      return 1;
    }
  }
  std::fprintf(stderr, "usage: payload_bench generate DIR | run FILE COUNT | bare FILE COUNT\n");
  return 2;
}
