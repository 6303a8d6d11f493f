// lorvane-gallery: one HTML page of the done assets with their captions,
// tags, boxes and outlines, read-only on the database.
#include <filesystem>
#include <iostream>

#include "tools/ops/command_line.hpp"
#include "tools/ops/gallery_assets.hpp"
#include "tools/ops/gallery_page.hpp"
#include "tools/ops/ops_error.hpp"
#include "tools/ops/page_file.hpp"
#include "tools/ops/readonly_database.hpp"
#include "tools/ops/tool_main.hpp"

namespace {

const char* const k_usage =
    "usage: lorvane-gallery [--out PATH] [--embed] [--limit N] [--db PATH]\n"
    "  Writes one self-contained HTML page showing each done asset with its\n"
    "  caption, tags, and the boxes and outlines of its tags drawn over the image.\n"
    "  --out PATH   the page to write (default gallery.html in the current directory);\n"
    "               its directory must exist\n"
    "  --embed      put the images into the page as data URLs (default: link them by\n"
    "               their path relative to the page)\n"
    "  --limit N    the N most recently analysed assets (default 1000; 0 for all)\n"
    "  --db PATH    the database (default: LORVANE_DB_PATH, else\n"
    "               data/lorvane.sqlite3 under the repository root)\n";

int gallery(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  const CommandLine line(args, {"--embed"}, {"--out", "--limit", "--db"});
  if (!line.words().empty()) {
    throw UsageError("unexpected argument: " + line.words().front());
  }
  // An absent --out falls back to gallery.html, but an --out given with an empty value is refused.
  const std::string out = line.value("--out").value_or("gallery.html");
  if (out.empty()) {
    throw UsageError("--out needs a path");
  }
  // --limit defaults to 1000; a value of 0 reaches read_gallery_assets, where it means every done
  // asset.
  const std::int64_t limit = line.count("--limit", 1000, 0);
  ReadOnlyDatabase db = ReadOnlyDatabase::open(database_path(line, argv0));

  GalleryPage page;
  page.db_path = db.path();
  page.done_total = count_done_assets(db);
  // The page directory is made absolute and normalised once, since image links are computed
  // relative to it; for --out out/g.html run from /srv it is /srv/out.
  page.page_dir = std::filesystem::absolute(out).lexically_normal().parent_path();
  page.embed_images = line.has("--embed");
  // Assets are read before the directory is checked, so a database problem is reported even when
  // the output directory is missing.
  const std::vector<GalleryAsset> assets = read_gallery_assets(db, static_cast<std::size_t>(limit));
  // The directory must already exist; nothing here creates it.
  if (!std::filesystem::is_directory(page.page_dir)) {
    throw OpsError("cannot write " + out + ": no directory " + page.page_dir.string());
  }
  write_file_whole(out, render_gallery(assets, page));
  // The printed path is the absolute page path, with the assets shown against all done assets,
  // e.g. 1000 of 2500.
  std::cout << "gallery: " << (page.page_dir / std::filesystem::path(out).filename()).string() << " (" << assets.size() << " of " << page.done_total
            << " done assets)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return lorvane::ops::run_tool("lorvane-gallery", k_usage, argc, argv,
                                [&](const std::vector<std::string>& args) {
                                  // argv[0] goes to database_path with the parsed line for
                                  // choosing the default database.
                                  return gallery(args, argv[0]);
                                });
}
