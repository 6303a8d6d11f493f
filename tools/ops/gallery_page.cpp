/*
 * Renders the gallery as one HTML string built by appending. render_gallery writes the header and
 * style, then one figure per asset; each frame resolves the image source, then layers an SVG
 * overlay whose unit square covers the image, with each segment's outline and boxes drawn in a
 * colour picked by the segment's position. tags_html matches tag names to segments to reuse that
 * colour, so a tag's chip, outline, boxes and label agree. Stored text passes through escape_html
 * before entering markup.
 */
#include "tools/ops/gallery_page.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "tools/ops/html_text.hpp"
#include "tools/ops/image_info.hpp"
#include "tools/ops/svg_outline.hpp"
#include "tools/ops/tag_boxes.hpp"
#include "worker/common/text.hpp"
#include "worker/providers/base64.hpp"
#include "worker/providers/image_file.hpp"
#include "worker/providers/media_types.hpp"

namespace lorvane::ops {

namespace {

// Colours cycle by segment index, so the ninth segment reuses the first colour.
constexpr std::array<const char*, 8> k_colours = {"#e6194b", "#3cb44b", "#4363d8", "#f58231",
                                                  "#911eb4", "#008080", "#f032e6", "#9a6324"};

const char* const k_style =
    "body{font-family:sans-serif;margin:1.5rem;background:#f4f4f2;color:#222}"
    "header p{color:#555}"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(340px,1fr));gap:1.5rem}"
    "figure{margin:0;background:#fff;border:1px solid #ddd;border-radius:6px;padding:.75rem}"
    ".frame{position:relative;line-height:0}"
    ".frame img{display:block;width:100%;height:auto}"
    ".missing{aspect-ratio:4/3;display:flex;align-items:center;justify-content:center;"
    "background:#eee;color:#a00;line-height:1.3;padding:1rem;text-align:center;"
    "word-break:break-all}"
    ".overlay{position:absolute;left:0;top:0;width:100%;height:100%;overflow:visible;"
    "pointer-events:none}"
    ".label{position:absolute;font:12px/1.5 sans-serif;color:#fff;padding:0 4px;"
    "white-space:nowrap}"
    "figcaption{margin-top:.6rem;line-height:1.4}"
    ".name{font-weight:bold;word-break:break-all}"
    ".caption{margin:.3rem 0}"
    ".tags{list-style:none;padding:0;margin:.3rem 0}"
    ".tags li{display:inline-block;border-left:6px solid #bbb;background:#f0f0f0;"
    "padding:0 .4em;margin:.15em .3em .15em 0}"
    ".meta{color:#777;font-size:.85em;word-break:break-all}";

// image_source fills either src or problem; a size, once read, is kept even if embedding then
// fails.
struct ImageSource {
  std::string src;                   // empty when there is no image to show
  std::optional<ImageSize> size;
  std::string problem;               // why there is no image
};

std::string data_url(const GalleryAsset& asset, const std::string& path) {
  // The read is capped at k_default_max_file_bytes; any exception from it becomes the problem text
  // in image_source.
  const std::string bytes = read_image_file(path, k_default_max_file_bytes);
  // The stored MIME type is used only when it starts with image/ in any letter case; otherwise the
  // type is guessed from the path.
  std::string type = asset.mime_type && starts_with(to_lower(*asset.mime_type), "image/")
                         ? *asset.mime_type
                         : std::string(guess_media_type(path));
  std::string out = "data:" + type + ";base64,";
  append_base64(out, bytes);
  return out;
}

ImageSource image_source(const GalleryAsset& asset, const GalleryPage& page) {
  ImageSource out;
  if (!asset.storage_path || asset.storage_path->empty()) {
    out.problem = "no stored file";
    return out;
  }
  std::error_code ec;
  // The error-code overloads do not throw; a failure, or a path that is not a regular file, gives
  // a placeholder instead.
  const auto file = std::filesystem::absolute(*asset.storage_path, ec).lexically_normal();
  if (ec || !std::filesystem::is_regular_file(file, ec)) {
    out.problem = "image not found: " + *asset.storage_path;
    return out;
  }
  // The size, when known, sets the img width and height and is handed to unit_boxes for this
  // asset's segments.
  out.size = read_image_size(file.string());
  if (page.embed_images) {
    try {
      out.src = data_url(asset, file.string());
    } catch (const std::exception& e) {
      out.problem = e.what();
    }
    return out;
  }
  // Linked images use the path from the page directory to the file: from /srv/out to
  // /srv/media/a.jpg it is ../media/a.jpg, then passed through url_path.
  out.src = url_path(file.lexically_relative(page.page_dir).generic_string());
  return out;
}

std::string percent(double unit) {
  // Turns a unit fraction into CSS percent text: 0.125 becomes 12.5%.
  return format_number(unit * 100.0) + "%";
}

void append_outline(std::string& out, const std::optional<std::string>& svg, const char* colour) {
  if (!svg) {
    return;
  }
  const Outline outline = read_outline(*svg);
  if (outline.paths.empty()) {
    return;
  }
  // An outline whose viewBox is the unit square draws straight in the overlay's coordinates; any
  // other viewBox gets a nested svg filling the unit square with preserveAspectRatio none, so
  // paths in viewBox 0 0 640 480 are stretched over the whole image.
  const bool nested = outline.view_box && *outline.view_box != std::array<double, 4>{0, 0, 1, 1};
  if (nested) {
    const auto& vb = *outline.view_box;
    out += "<svg x=\"0\" y=\"0\" width=\"1\" height=\"1\" viewBox=\"" + format_number(vb[0]) +
           " " + format_number(vb[1]) + " " + format_number(vb[2]) + " " + format_number(vb[3]) +
           "\" preserveAspectRatio=\"none\">";
  }
  for (const std::string& d : outline.paths) {
    // non-scaling-stroke keeps the 2 px line width although the overlay is stretched from a 1 by 1
    // viewBox.
    out += "<path class=\"outline\" d=\"" + escape_html(d) + "\" fill=\"" + colour +
           "\" fill-opacity=\"0.3\" stroke=\"" + colour +
           "\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\"/>";
  }
  if (nested) {
    out += "</svg>";
  }
}

void append_boxes(std::string& out, const std::vector<UnitBox>& boxes, const char* colour) {
  for (const UnitBox& b : boxes) {
    // Box coordinates are fractions of the image in the overlay's 0 to 1 space; only the frame is
    // stroked, so the outline fill stays visible.
    out += "<rect class=\"box\" x=\"" + format_number(b.x) + "\" y=\"" + format_number(b.y) +
           "\" width=\"" + format_number(b.w) + "\" height=\"" + format_number(b.h) +
           "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"1.5\" vector-effect=\"non-scaling-stroke\"/>";
  }
}

// The frame: image (or placeholder), overlay, labels.
std::string frame_html(const GalleryAsset& asset, const GalleryPage& page) {
  const ImageSource image = image_source(asset, page);
  std::string out = "<div class=\"frame\">";
  if (!image.src.empty()) {
    out += "<img src=\"" + escape_html(image.src) + "\" alt=\"" +
           escape_html(asset.caption.value_or("")) + "\"";
    if (image.size) {
      out += " width=\"" + std::to_string(image.size->width) + "\" height=\"" +
             std::to_string(image.size->height) + "\"";
    }
    out += ">";
  } else {
    out += "<div class=\"missing\">" + escape_html(image.problem) + "</div>";
  }
  std::string overlay;
  std::string labels;
  std::map<std::string, int> label_places;
  for (std::size_t i = 0; i < asset.segments.size(); ++i) {
    const TagSegment& segment = asset.segments[i];
    const char* colour = k_colours[i % k_colours.size()];
    const std::vector<UnitBox> boxes = unit_boxes(segment.bbox_json, image.size);
    overlay += "<g class=\"tag\" data-tag=\"" + escape_html(segment.tag) + "\">";
    append_outline(overlay, segment.svg, colour);
    append_boxes(overlay, boxes, colour);
    overlay += "</g>";
    if (!boxes.empty()) {
      // Tags found at the same box get their labels stacked, not overlaid.
      const std::string left = percent(boxes.front().x);
      const std::string top = percent(boxes.front().y);
      // label_places counts labels already placed at the same left and top; each further one drops
      // 18 px, so a third tag at 10% 20% gets top calc(20% + 36px).
      const int stacked = label_places[left + " " + top]++;
      labels += "<span class=\"label\" style=\"left:" + left + ";top:calc(" + top + " + " +
                std::to_string(18 * stacked) + "px);background:" + colour + "\">" +
                escape_html(segment.tag) + "</span>";
    }
  }
  // The overlay and labels follow the img inside the relatively positioned frame, so their
  // absolute positioning places them over the image.
  out += "<svg class=\"overlay\" viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\""
         " aria-hidden=\"true\">" +
         overlay + "</svg>" + labels + "</div>";
  return out;
}

std::string tags_html(const GalleryAsset& asset) {
  if (asset.tags.empty()) {
    return "<p class=\"meta\">no tags</p>";
  }
  std::string out = "<ul class=\"tags\">";
  for (const std::string& tag : asset.tags) {
    std::string colour = "#bbb";
    // The first segment with the tag's name gives its colour, matching its outline; a tag without
    // a segment keeps grey #bbb.
    for (std::size_t i = 0; i < asset.segments.size(); ++i) {
      if (asset.segments[i].tag == tag) {
        colour = k_colours[i % k_colours.size()];
        break;
      }
    }
    out += "<li style=\"border-left-color:" + colour + "\">" + escape_html(tag) + "</li>";
  }
  return out + "</ul>";
}

std::string figure_html(const GalleryAsset& asset, const GalleryPage& page) {
  // The display name falls back to the asset id when the original name is null or empty.
  const std::string name =
      asset.original_name && !asset.original_name->empty() ? *asset.original_name : asset.asset_id;
  std::string out = "<figure class=\"asset\" data-asset-id=\"" + escape_html(asset.asset_id) + "\">";
  out += frame_html(asset, page);
  out += "<figcaption><div class=\"name\">" + escape_html(name) + "</div>";
  out += "<p class=\"caption\">" + escape_html(asset.caption.value_or("")) + "</p>";
  out += tags_html(asset);
  out += "<div class=\"meta\">asset " + escape_html(asset.asset_id) + " &middot; model " +
         escape_html(asset.model_version.value_or("(none)")) + " &middot; " +
         escape_html(asset.updated_at.value_or("")) + "</div>";
  out += "</figcaption></figure>\n";
  return out;
}

}  // namespace

std::string format_number(double value) {
  // Non-finite values would print as inf or nan, which SVG and CSS attributes cannot use, so they
  // become 0.
  if (!std::isfinite(value)) {
    return "0";
  }
  char buf[32];
  // to_chars ignores the locale; general format with 6 significant digits gives 0.333333 for 1.0/3
  // and 1e-05 for 0.00001, well within 32 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

std::string render_gallery(const std::vector<GalleryAsset>& assets, const GalleryPage& page) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Lorvane gallery</title>\n<style>";
  out += k_style;
  out += "</style>\n</head>\n<body>\n<header><h1>Lorvane gallery</h1><p>";
  out += std::to_string(assets.size()) + " of " + std::to_string(page.done_total) +
         " done assets, most recently analysed first, from " + escape_html(page.db_path) +
         ". Outlines are filled, boxes are drawn as frames, each tag in its own colour.</p>"
         "</header>\n<main class=\"grid\">\n";
  // An empty list still yields a whole page, with a note in place of figures.
  if (assets.empty()) {
    out += "<p>No asset is done yet.</p>\n";
  }
  for (const GalleryAsset& asset : assets) {
    out += figure_html(asset, page);
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace lorvane::ops
