// How long the console takes to make the reduced copies of one page of
// large photographs that nobody has looked at yet, and how much memory that
// takes, without the browser and HTTP.
//
//   console_thumbnail_bench DIR [COUNT]
//
// Takes the first COUNT (default 60) files of DIR in name order (the
// gallery bench's library: 4000x3000 JPEGs) and makes each one's copy of
// the console's size cold, three ways:
//   1. every pixel decoded, one picture at a time (the console before);
//   2. decoded already reduced (the payload code's scaled JPEG decode), one
//      at a time;
//   3. through the console's own cache (scaled decode, its decoding places),
//      asked for by six threads at once as a browser asks for a page's
//      images.
// Prints seconds for each and the process's peak resident memory after
// each (it only grows, so each figure bounds the ways before it too).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/console/asset_pages.hpp"
#include "tools/console/console_state.hpp"
#include "tools/console/thumbnail_cache.hpp"
#include "worker/providers/image_file.hpp"
#include "worker/providers/image_reencode.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

double one_at_a_time(const std::vector<std::string>& files, bool scaled) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& file : files) {
    lorvane::JpegReencodeOptions options;
    options.max_side = lorvane::console::k_thumbnail_side;
    options.quality = 80;
    options.scaled_jpeg_decode = scaled;
    (void)lorvane::reencode_as_jpeg(
        lorvane::read_image_file(file, lorvane::k_default_max_file_bytes), options);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lorvane;
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_thumbnail_bench DIR [COUNT]\n");
    return 2;
  }
  const std::size_t count =
      argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 60;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.size() > count) {
    files.resize(count);
  }
  std::printf("%zu pictures, copies of at most %lld pixels a side\n", files.size(),
              static_cast<long long>(console::k_thumbnail_side));

  const double full = one_at_a_time(files, false);
  std::printf("every pixel decoded, one at a time:    %6.2f s  (peak %ld MB)\n", full,
              peak_rss_mb());
  const double scaled = one_at_a_time(files, true);
  std::printf("decoded reduced, one at a time:        %6.2f s  (peak %ld MB)\n", scaled,
              peak_rss_mb());

  console::ThumbnailCache cache(console::k_thumbnail_cache_bytes, console::k_thumbnail_decoders);
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> browser;
  for (int i = 0; i < 6; ++i) {
    browser.emplace_back([&] {
      for (std::size_t at = next++; at < files.size(); at = next++) {
        (void)cache.get(files[at], console::k_thumbnail_side);
      }
    });
  }
  for (std::thread& t : browser) {
    t.join();
  }
  std::printf("the console's cache, six asking at once: %6.2f s  (peak %ld MB, %zu KB kept)\n",
              seconds_since(start), peak_rss_mb(), cache.kept_bytes() / 1024);
  return 0;
}
