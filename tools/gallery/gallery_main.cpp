// lorvane-gallery: one HTML page of the done (or failed) assets with their
// captions, tags, boxes and outlines, read-only on the database.
#include <filesystem>
#include <iostream>

#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/page_file.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/tool_main.hpp"
#include "tools/gallery/gallery_assets.hpp"
#include "tools/gallery/gallery_page.hpp"
#include "tools/status/failed_assets.hpp"
#include "tools/status/failure_log.hpp"
#include "worker/common/log.hpp"
#include "worker/common/settings_source.hpp"

namespace {

// The defaults named here are the ones `gallery` applies: gallery.html for `--out` and 1000 for
// `--limit`.
const char* const k_usage =
    "usage: lorvane-gallery [--out PATH] [--embed] [--limit N] [--project ID] [--tag TAG]\n"
    "                       [--failed [--log WORKER_LOG]] [--db PATH]\n"
    "  Writes one self-contained HTML page showing each done asset with its\n"
    "  caption, tags, and the outlines and boxes of its tags drawn over the image.\n"
    "  --out PATH     the page to write (default gallery.html in the current directory);\n"
    "                 its directory must exist\n"
    "  --embed        put reduced copies of the images into the page (at most 800 pixels\n"
    "                 a side, made as the worker makes what it sends the station); by\n"
    "                 default the page links the files by their path relative to it\n"
    "  --limit N      the N most recently analysed assets (default 1000; 0 for all)\n"
    "  --project ID   only the assets of this project\n"
    "  --tag TAG      only the assets holding this tag\n"
    "  --failed       the failed assets instead, with why each failed (as the worker\n"
    "                 recorded it)\n"
    "  --log FILE     the worker's log to read the reasons the database lacks from\n"
    "                 (failures from before the worker recorded them; \"-\": standard input)\n"
    "  --db PATH      the database (default: LORVANE_DB_PATH, else\n"
    "                 data/lorvane.sqlite3 under the repository root)\n";

// Builds the phrase appended to the summary lines: project p1 and tag cat give " in project p1
// tagged cat". It starts with a space and is empty without filters.
std::string filter_words(const lorvane::ops::GalleryFilter& filter) {
  std::string out;
  if (filter.project) {
    out += " in project " + *filter.project;
  }
  if (filter.tag) {
    out += " tagged " + *filter.tag;
  }
  return out;
}

int gallery(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  // The first list names flags that take no value; the second names options that take one.
  const CommandLine line(args, {"--embed", "--failed"},
                         {"--out", "--limit", "--project", "--tag", "--log", "--db"});
  // No positional arguments are accepted.
  if (!line.words().empty()) {
    throw UsageError("unexpected argument: " + line.words().front());
  }
  const std::string out = line.value("--out").value_or("gallery.html");
  if (out.empty()) {
    throw UsageError("--out needs a path");
  }
  GalleryFilter filter;
  // Defaults to 1000. A limit of 0 reaches the reader as "all".
  filter.limit = static_cast<std::size_t>(line.count("--limit", 1000, 0));
  filter.failed = line.has("--failed");
  filter.project = line.value("--project");
  filter.tag = line.value("--tag");
  const std::optional<std::string> log = line.value("--log");
  // `--log` only supplies failure reasons, so it is rejected without `--failed`.
  if (log && !filter.failed) {
    throw UsageError("--log goes with --failed");
  }
  ReadOnlyDatabase db =
      ReadOnlyDatabase::open(database_path(line, argv0, lorvane::EnvironmentSettings()));

  GalleryPage page;
  page.db_path = db.path();
  // The total comes from the count query, which ignores the limit, so the summary can say "N of
  // total".
  page.total = count_gallery_assets(db, filter);
  // Image links are made relative to this directory, the one the page is written into.
  page.page_dir = std::filesystem::absolute(out).lexically_normal().parent_path();
  page.embed_images = line.has("--embed");
  page.failed = filter.failed;
  page.filter_words = filter_words(filter);
  std::vector<GalleryAsset> assets;
  if (filter.failed) {
    // The failed-asset reader chooses them with the reasons the worker
    // recorded; the log gives those of failures from before it kept them.
    FailedAssetQuery query;
    query.scope = FailedScope::library;
    query.project = filter.project;
    query.tag = filter.tag;
    // The page size is set only for a nonzero limit; otherwise the reader's own setting stands.
    if (filter.limit != 0) {
      query.page_size = static_cast<std::int64_t>(filter.limit);
    }
    std::vector<FailedAsset> failures = read_failed_assets(db, query).failures;
    if (log) {
      // Reasons from the log are attached before the assets are read, so `failed_gallery_assets`
      // copies them onto the figures.
      attach_failure_reasons(*log, failures);
    }
    assets = failed_gallery_assets(db, failures);
  } else {
    assets = read_gallery_assets(db, filter);
  }
  // The output directory is checked only after the database reads, just before writing.
  if (!std::filesystem::is_directory(page.page_dir)) {
    throw OpsError("cannot write " + out + ": no directory " + page.page_dir.string());
  }
  write_file_whole(out, render_gallery(assets, page));
  // Paths and filter words come from the command line and the filesystem, so control characters
  // are escaped before printing.
  std::cout << lorvane::escape_control_characters(
                   "gallery: " + (page.page_dir / std::filesystem::path(out).filename()).string() +
                   " (" + std::to_string(assets.size()) + " of " + std::to_string(page.total) +
                   (filter.failed ? " failed" : " done") + " assets" + page.filter_words + ")")
            << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // `argv[0]` is passed on for the default database path lookup.
  return lorvane::ops::run_tool(
      "lorvane-gallery", k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return gallery(args, argv[0]); });
}
