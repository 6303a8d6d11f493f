// Makes a library for the gallery's first-paint bench: COUNT done assets,
// each a full-size photo (4000x3000 JPEG) with three tags, their boxes and
// outlines, in a host database with the worker's tables.
//
//   gallery_bench_library DIR COUNT [DISTINCT]
//
// DISTINCT different pictures are encoded (default 6); the other files are
// symbolic links to them, so each asset has its own file name (and the
// browser its own URL to load and decode) without gigabytes on disk.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/host_db.hpp"
#include "tools/image_codec/rgb_image.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/transaction.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lorvane;

constexpr int k_width = 4000;
constexpr int k_height = 3000;

// A photo-like picture: smooth colour fields with grain, so the JPEG is as
// large and as slow to decode as a camera's.
tools::RgbImage picture(int seed) {
  tools::RgbImage image(k_width, k_height, {0, 0, 0});
  unsigned noise = 12345u + static_cast<unsigned>(seed) * 7919u;
  for (int y = 0; y < k_height; ++y) {
    for (int x = 0; x < k_width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int grain = static_cast<int>((noise >> 16) & 31) - 16;
      const auto channel = [&](int v) {
        return static_cast<std::uint8_t>(std::clamp(v + grain, 0, 255));
      };
      image.set(x, y,
                {channel((x * 255 / k_width + seed * 40) % 256), channel(y * 255 / k_height),
                 channel(((x + y) / 16 + seed * 90) % 256)});
    }
  }
  return image;
}

std::string box_record(const std::string& tag, double x, double y, double w, double h) {
  char buf[256];
  std::snprintf(
      buf, sizeof buf,
      R"({"tag": "%s", "boxes": [{"x": %.3f, "y": %.3f, "w": %.3f, "h": %.3f}], "raw": {}})",
      tag.c_str(), x, y, w, h);
  return buf;
}

std::string outline(double x, double y, double w, double h) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<svg viewBox=\"0 0 1 1\"><path d=\"M %.3f %.3f L %.3f %.3f L %.3f %.3f L %.3f "
                "%.3f Z\"/></svg>",
                x + w / 2, y, x + w, y + h / 2, x + w / 2, y + h, x, y + h / 2);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: gallery_bench_library DIR COUNT [DISTINCT]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int count = std::atoi(argv[2]);
  const int distinct = argc == 4 ? std::atoi(argv[3]) : 6;
  fs::create_directories(dir / "files");
  for (int i = 0; i < distinct; ++i) {
    std::ofstream(dir / "files" / ("original-" + std::to_string(i) + ".jpg"), std::ios::binary)
        << tools::encode_rgb(picture(i), tools::ImageFormat::jpeg);
  }
  const std::string db = (dir / "library.sqlite3").string();
  test::create_host_database(db);
  for (int i = 0; i < count; ++i) {
    const std::string id = "photo-" + std::to_string(i);
    const fs::path file = dir / "files" / (id + ".jpg");
    fs::create_symlink("original-" + std::to_string(i % distinct) + ".jpg", file);
    test::AssetRow row;
    row.id = id;
    row.original_name = id + ".jpg";
    row.storage_path = file.string();
    test::insert_asset(db, row);
  }
  store::Connection con = store::connect(db);
  store::Transaction transaction(con);
  for (int i = 0; i < count; ++i) {
    const std::string id = "photo-" + std::to_string(i);
    const std::vector<std::string> tags = {"person", "dog", "bicycle"};
    store::write_results(con, id, "a person with a dog and a bicycle in a park", tags,
                         store::AssetStatus::done, "lorvane_station");
    const double shift = (i % 5) * 0.05;
    store::upsert_segment_row(con, id, "person", outline(0.1 + shift, 0.1, 0.3, 0.7),
                              box_record("person", 0.1 + shift, 0.1, 0.3, 0.7));
    store::upsert_segment_row(con, id, "dog", outline(0.45, 0.5, 0.3, 0.4),
                              box_record("dog", 0.45, 0.5, 0.3, 0.4));
    store::upsert_segment_row(con, id, "bicycle", std::nullopt,
                              box_record("bicycle", 0.12 + shift, 0.12, 0.6, 0.5));
  }
  transaction.commit();
  std::printf("%s: %d done assets, %d distinct %dx%d photos\n", db.c_str(), count, distinct,
              k_width, k_height);
  return 0;
}
