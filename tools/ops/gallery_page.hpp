// The gallery page: one self-contained HTML file showing each done asset
// with what the machine made of it.
//
// `render_gallery(assets, page)` returns the page text. Per asset, a figure:
// the image in a relatively positioned frame (linked by its path relative
// to `page.page_dir`, percent-encoded, or embedded as a data URL when
// `page.embed_images`), and over it an absolutely positioned SVG with
// viewBox "0 0 1 1" and preserveAspectRatio "none", stretched over the
// image at whatever size it is shown, holding per tag the stored outline
// paths (svg_outline.hpp; an outline in another viewBox keeps it in a nested
// SVG) and the tag's boxes (tag_boxes.hpp) as rectangles, each tag in its
// own colour and labelled at its first box; below, the display name,
// caption, tags, asset id, model label and time. A missing or unreadable
// image gives a placeholder saying so, with the overlay still drawn. Every
// stored text is escaped; no stored SVG text enters the page except the
// path data, as an escaped attribute value. No script, no network.
//
// Reads the image files (their size, and their bytes when embedding) and
// nothing else; never fails for a bad image or record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/ops/gallery_assets.hpp"

namespace lorvane::ops {

struct GalleryPage {
  std::string db_path;
  std::int64_t done_total = 0;          // done assets in the database
  std::filesystem::path page_dir;       // absolute: where the page will be
  bool embed_images = false;
};

[[nodiscard]] std::string render_gallery(const std::vector<GalleryAsset>& assets,
                                         const GalleryPage& page);

// `value` as a short decimal text ("0.25", "1e-05"), independent of the
// locale; "0" for a non-finite value.
[[nodiscard]] std::string format_number(double value);

}  // namespace lorvane::ops
