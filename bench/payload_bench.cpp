// Payload build time and memory, one process per measurement.
//
//   payload_bench generate DIR   writes the sample images into DIR
//   payload_bench run FILE COUNT builds the payload of FILE once to warm up,
//                                then COUNT times, and prints
//                                "times_ms ...", "form raw-bytes|re-encoded",
//                                "payload_bytes N",
//                                "rss_before_kb N" and "peak_rss_kb N".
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

#include "worker/providers/base64.hpp"
#include "worker/providers/image_payload.hpp"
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
        pixels[(std::size_t(y) * width + x) * bands + b] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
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
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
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
  std::string payload = lorvane::make_image_payload(file);
  std::printf("times_ms");
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    payload = lorvane::make_image_payload(file);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf(" %.3f", took.count());
  }
  // The raw-bytes form has the name's type and the Base64 length of the whole
  // file (told apart without another copy of the file in memory).
  const std::string raw_prefix = "data:" + std::string(lorvane::guess_media_type(file)) + ";base64,";
  const bool raw = payload.starts_with(raw_prefix) &&
                   payload.size() == raw_prefix.size() + lorvane::base64_length(std::filesystem::file_size(file));
  std::printf("\nform %s\n", raw ? "raw-bytes" : "re-encoded");
  std::printf("payload_bytes %zu\n", payload.size());
  std::printf("rss_before_kb %ld\npeak_rss_kb %ld\n", before, peak_resident_kb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 3) {
    return generate(argv[2]);
  }
  if (mode == "run" && argc == 4) {
    try {
      return run(argv[2], std::stoi(argv[3]));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "payload_bench: %s\n", error.what());
      return 1;
    }
  }
  std::fprintf(stderr, "usage: payload_bench generate DIR | run FILE COUNT\n");
  return 2;
}
