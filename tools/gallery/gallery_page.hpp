// The gallery page: one self-contained HTML file showing each done (or
// failed) asset with what the machine made of it.
//
// `render_gallery(assets, page)` returns the page text. Per asset, a figure:
// the image in a relatively positioned frame (gallery_image.hpp: linked by
// its relative path, or a reduced copy embedded), loaded lazily and decoded
// off the main thread, its width and height given so the page is laid out
// before any image arrives; over it an absolutely positioned SVG with
// viewBox "0 0 1 1" and preserveAspectRatio "none", stretched over the image
// at whatever size it is shown, holding per tag the tag's boxes
// (tag_boxes.hpp) as thin rectangles and the stored outline paths
// (svg_outline.hpp; an outline in another viewBox keeps it in a nested SVG)
// as lines with a dark edge, never filled, so the object keeps its colour;
// each tag in its own colour and labelled near its first box, the labels
// placed so none covers another (label_placement.hpp; a label with no room
// is left out). Below: the display name, caption, tags (or, for a failed
// asset, its reason when known), asset id, model label and time. A missing
// or unreadable image gives a placeholder saying so, with the overlay still
// drawn. Every stored text is escaped (the page is made of Html,
// tools/common/html.hpp); no stored SVG text enters the page except the
// path data, as an escaped attribute value. No script, no
// network. Figures off screen are neither laid out nor painted until they
// come near (content-visibility).
//
// Reads the image files (their size, and their bytes when embedding) and
// nothing else; never fails for a bad image or record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/html.hpp"
#include "tools/gallery/gallery_assets.hpp"
#include "tools/gallery/image_info.hpp"

namespace lorvane::ops {

struct GalleryPage {
  std::string db_path;
  std::int64_t total = 0;          // assets the filter chooses, in the database
  std::filesystem::path page_dir;  // absolute: where the page will be
  bool embed_images = false;
  bool failed = false;       // the failed assets, with their reasons
  std::string filter_words;  // e.g. " in project p-1 tagged dog"
};

// The drawing over one asset's image, as the page above makes it: the SVG
// overlay of every tag's boxes and outlines and the placed labels, or the
// empty text when there are no segments. With OutlineText::numbers_only an
// outline's path data is written anew from the numbers read
// (svg_outline.hpp's path_from_numbers) and a path that does not read as
// numbers is left out; with OutlineText::as_stored it is escaped as stored.
enum class OutlineText { as_stored, numbers_only };
[[nodiscard]] Html overlay_html(const std::vector<TagSegment>& segments,
                                const std::optional<ImageSize>& size, OutlineText text);

// The tag list as the page shows it: each tag with its colour mark, or
// "no tags".
[[nodiscard]] Html tags_html(const GalleryAsset& asset);

// The page's style sheet.
[[nodiscard]] const char* gallery_style();

[[nodiscard]] std::string render_gallery(const std::vector<GalleryAsset>& assets,
                                         const GalleryPage& page);

// `value` as a short decimal text ("0.25", "1e-05"), independent of the
// locale; "0" for a non-finite value.
[[nodiscard]] std::string format_number(double value);

}  // namespace lorvane::ops
