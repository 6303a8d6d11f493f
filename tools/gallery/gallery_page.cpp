/*
 * Renders the gallery as one HTML string. `render_gallery` writes the head with the inline style
 * and a summary, then one figure per asset. Each figure gets its frame (image or placeholder,
 * overlay, labels), name, caption, failure reason or tag list, and a meta line. `overlay_html`
 * draws each segment's boxes and outline in an SVG whose unit-square viewBox is stretched over the
 * image, and `labels_html` places the tag names above it. A segment's colour comes from its index
 * in `asset.segments`, so overlay, labels and tag list agree.
 */
#include "tools/gallery/gallery_page.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "tools/gallery/gallery_image.hpp"
#include "tools/gallery/label_placement.hpp"
#include "tools/gallery/svg_outline.hpp"
#include "tools/gallery/tag_boxes.hpp"

namespace lorvane::ops {

namespace {

// Colours are chosen by segment index modulo 8: the segment at index 9 uses the second colour.
constexpr std::array<const char*, 8> k_colours = {"#e6194b", "#3cb44b", "#4363d8", "#f58231",
                                                  "#911eb4", "#008080", "#f032e6", "#9a6324"};

const char* const k_style =
    "body{font-family:sans-serif;margin:1.5rem;background:#f4f4f2;color:#222}"
    "header p{color:#555}"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(340px,1fr));gap:1.5rem}"
    "figure{margin:0;background:#fff;border:1px solid #ddd;border-radius:6px;padding:.75rem}"
    "figure.asset{content-visibility:auto;contain-intrinsic-size:auto 340px auto 420px}"
    ".frame{position:relative;line-height:0;min-width:300px}"
    ".frame img{display:block;width:100%;height:auto;image-orientation:none;background:#e8e8e8}"
    ".missing{aspect-ratio:4/3;display:flex;align-items:center;justify-content:center;"
    "background:#eee;color:#a00;line-height:1.3;padding:1rem;text-align:center;"
    "word-break:break-all}"
    ".overlay{position:absolute;left:0;top:0;width:100%;height:100%;overflow:visible;"
    "pointer-events:none}"
    ".label{position:absolute;box-sizing:border-box;height:18px;font:12px/18px sans-serif;"
    "color:#fff;padding:0 4px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;"
    "text-shadow:0 0 2px #000}"
    ".reason{color:#a00;margin:.3rem 0;word-break:break-word}"
    "figcaption{margin-top:.6rem;line-height:1.4}"
    ".name{font-weight:bold;word-break:break-all}"
    ".host-name{color:#555;font-size:.85em;word-break:break-all}"
    ".caption{margin:.3rem 0}"
    ".tags{list-style:none;padding:0;margin:.3rem 0}"
    ".tags li{display:inline-block;border-left:6px solid #bbb;background:#f0f0f0;"
    "padding:0 .4em;margin:.15em .3em .15em 0}"
    ".meta{color:#777;font-size:.85em;word-break:break-all}";

// Labels are placed for the frame at its narrowest (the page never shows it
// narrower); wider, the percentages spread them further apart.
constexpr double k_reference_width = 300;
// These match the .label rule in the style: a 12px font on an 18px line and an 18px height.
constexpr double k_label_font_px = 12;
constexpr double k_label_height = 18;

// 0.25 gives "25%".
std::string percent(double unit) { return format_number(unit * 100.0) + "%"; }

void append_outline(Html& out, const std::optional<std::string>& svg, const char* colour,
                    OutlineText text) {
  if (!svg) {
    return;
  }
  const Outline outline = read_outline(*svg);
  if (outline.paths.empty()) {
    return;
  }
  // An outline with a viewBox other than 0 0 1 1 is wrapped in an inner SVG that maps its viewBox
  // onto the unit square without keeping the aspect ratio. For example, paths drawn in a 0 0 640
  // 480 box are scaled down to fit 1 by 1.
  const bool nested = outline.view_box && *outline.view_box != std::array<double, 4>{0, 0, 1, 1};
  if (nested) {
    const auto& vb = *outline.view_box;
    out += "<svg x=\"0\" y=\"0\" width=\"1\" height=\"1\" viewBox=\"" +
           Html::text(format_number(vb[0])) + " " + format_number(vb[1]) + " " +
           format_number(vb[2]) + " " + format_number(vb[3]) + "\" preserveAspectRatio=\"none\">";
  }
  // A dark edge under the coloured line keeps it visible on any picture;
  // nothing is filled, so the object keeps its own colour.
  for (const std::string& d : outline.paths) {
    Html data;
    // Paths from `path_from_numbers` that cannot be built are skipped rather than drawn empty.
    if (text == OutlineText::as_stored) {
      data = Html::text(d);
    } else if (auto numbers = path_from_numbers(d)) {
      data = Html::text(*numbers);
    } else {
      continue;
    }
    // non-scaling-stroke keeps the widths in screen pixels; otherwise a width of 4 in unit
    // coordinates would cover the whole image.
    out += "<path class=\"halo\" d=\"" + data +
           "\" fill=\"none\" stroke=\"#000\" stroke-opacity=\"0.5\" stroke-width=\"4\""
           " stroke-linejoin=\"round\" vector-effect=\"non-scaling-stroke\"/>";
    out += "<path class=\"outline\" d=\"" + data + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"2\" stroke-linejoin=\"round\" vector-effect=\"non-scaling-stroke\"/>";
  }
  if (nested) {
    out += "</svg>";
  }
}

// Box coordinates are already fractions of the image, matching the overlay's unit viewBox.
void append_boxes(Html& out, const std::vector<UnitBox>& boxes, const char* colour) {
  for (const UnitBox& b : boxes) {
    out += "<rect class=\"box\" x=\"" + Html::text(format_number(b.x)) + "\" y=\"" +
           format_number(b.y) + "\" width=\"" + format_number(b.w) + "\" height=\"" +
           format_number(b.h) + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-opacity=\"0.8\" stroke-width=\"1\" vector-effect=\"non-scaling-stroke\"/>";
  }
}

// The labels of the tags that have boxes, each at its first box unless
// another label is there.
Html labels_html(const std::vector<TagSegment>& segments,
                 const std::vector<std::vector<UnitBox>>& boxes,
                 const std::optional<ImageSize>& size) {
  const double frame_w = k_reference_width;
  // Without a known size the frame is taken as 4:3, the same ratio as the .missing placeholder. A
  // 640 by 480 image gives 300 by 225.
  const double frame_h = size ? frame_w * size->height / size->width : frame_w * 3 / 4;
  std::vector<LabelRect> wanted;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Only tags with at least one box get a label. `owners` maps each wanted label back to its
    // segment for the colour and tag text.
    if (!boxes[i].empty()) {
      wanted.push_back({boxes[i].front().x * frame_w, boxes[i].front().y * frame_h,
                        label_width(segments[i].tag, k_label_font_px), k_label_height});
      owners.push_back(i);
    }
  }
  const std::vector<std::optional<LabelRect>> placed = place_labels(wanted, frame_w, frame_h);
  Html out;
  for (std::size_t n = 0; n < placed.size(); ++n) {
    // An empty entry from `place_labels` means that label is not drawn.
    if (!placed[n]) {
      continue;
    }
    const std::size_t i = owners[n];
    // Positions are percentages of the reference frame, so they move with the frame's real width.
    // The maximum width stays in pixels.
    out += "<span class=\"label\" style=\"left:" + Html::text(percent(placed[n]->x / frame_w)) +
           ";top:" + percent(placed[n]->y / frame_h) + ";max-width:" + format_number(placed[n]->w) +
           "px;background:" + k_colours[i % k_colours.size()] + "\">" + segments[i].tag + "</span>";
  }
  return out;
}

// The frame: image (or placeholder), overlay, labels.
Html frame_html(const GalleryAsset& asset, const GalleryPage& page) {
  const GalleryImage image = gallery_image(asset.storage_path, page.page_dir, page.embed_images);
  Html out = "<div class=\"frame\">";
  if (!image.src.empty()) {
    out += "<img src=\"" + Html::text(image.src) + "\" alt=\"" + asset.caption.value_or("") +
           "\" loading=\"lazy\" decoding=\"async\"";
    if (image.size) {
      // Width and height attributes let the browser reserve the image's aspect ratio before it
      // loads.
      out += " width=\"" + Html::text(std::to_string(image.size->width)) + "\" height=\"" +
             std::to_string(image.size->height) + "\"";
    }
    out += ">";
  } else {
    out += "<div class=\"missing\">" + Html::text(image.problem) + "</div>";
  }
  // The overlay is drawn even over the placeholder when the image is missing.
  out += overlay_html(asset.segments, image.size, OutlineText::as_stored);
  return out + "</div>";
}

Html figure_html(const GalleryAsset& asset, const GalleryPage& page) {
  // A null or empty original name falls back to the asset id.
  const std::string name =
      asset.original_name && !asset.original_name->empty() ? *asset.original_name : asset.asset_id;
  Html out = "<figure class=\"asset\" data-asset-id=\"" + Html::text(asset.asset_id) + "\">";
  out += frame_html(asset, page);
  out += "<figcaption><div class=\"name\">" + Html::text(name) + "</div>";
  // Shown only when the worker kept a host name; a kept null shows as "(none)".
  if (asset.host_name) {
    out +=
        "<div class=\"host-name\">host name: " + Html::text(asset.host_name->value_or("(none)")) +
        "</div>";
  }
  out += "<p class=\"caption\">" + Html::text(asset.caption.value_or("")) + "</p>";
  // Failed pages show the reason in place of the tag list.
  if (page.failed) {
    out += "<p class=\"reason\">" +
           (asset.reason ? "failed: " + Html::text(*asset.reason)
                         : Html("failed; the reason is in the worker's log (--log WORKER_LOG)")) +
           "</p>";
  } else {
    out += tags_html(asset);
  }
  out += "<div class=\"meta\">asset " + Html::text(asset.asset_id) + " &middot; model " +
         asset.model_version.value_or("(none)") + " &middot; " + asset.updated_at.value_or("") +
         "</div>";
  out += "</figcaption></figure>\n";
  return out;
}

}  // namespace

Html overlay_html(const std::vector<TagSegment>& segments, const std::optional<ImageSize>& size,
                  OutlineText text) {
  Html overlay;
  std::vector<std::vector<UnitBox>> boxes;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const TagSegment& segment = segments[i];
    const char* colour = k_colours[i % k_colours.size()];
    boxes.push_back(unit_boxes(segment.bbox_json, size));
    overlay += "<g class=\"tag\" data-tag=\"" + Html::text(segment.tag) + "\">";
    append_boxes(overlay, boxes.back(), colour);
    append_outline(overlay, segment.svg, colour, text);
    overlay += "</g>";
  }
  // Each segment adds a group, so the overlay is empty only when there are no segments. Then
  // neither the SVG nor the labels are emitted.
  if (overlay.empty()) {
    return {};
  }
  return "<svg class=\"overlay\" viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\""
         " aria-hidden=\"true\">" +
         overlay + "</svg>" + labels_html(segments, boxes, size);
}

Html tags_html(const GalleryAsset& asset) {
  if (asset.tags.empty()) {
    return "<p class=\"meta\">no tags</p>";
  }
  Html out = "<ul class=\"tags\">";
  for (const std::string& tag : asset.tags) {
    std::string colour = "#bbb";
    // The first segment with this tag gives its colour. A tag without a segment keeps the grey
    // that the .tags rule also uses.
    for (std::size_t i = 0; i < asset.segments.size(); ++i) {
      if (asset.segments[i].tag == tag) {
        colour = k_colours[i % k_colours.size()];
        break;
      }
    }
    out += "<li style=\"border-left-color:" + Html::text(colour) + "\">" + tag + "</li>";
  }
  return out + "</ul>";
}

const char* gallery_style() { return k_style; }

// Non-finite values and conversion failures give "0". Otherwise the value is printed with 6
// significant digits: 0.123456789 gives "0.123457" and 1e-7 gives "1e-07".
std::string format_number(double value) {
  if (!std::isfinite(value)) {
    return "0";
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

std::string render_gallery(const std::vector<GalleryAsset>& assets, const GalleryPage& page) {
  Html out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Lorvane gallery</title>\n<style>";
  out += Html::trusted(k_style);
  out += "</style>\n</head>\n<body>\n<header><h1>Lorvane gallery</h1><p>";
  const std::string kind = page.failed ? "failed" : "done";
  // The summary says how many of the counted total are shown, with the filter phrase and the
  // database path.
  out += Html::text(std::to_string(assets.size())) + " of " + std::to_string(page.total) + " " +
         kind + " assets" + page.filter_words + ", most recently " +
         (page.failed ? "failed" : "analysed") + " first, from " + page.db_path + ".";
  if (!page.failed) {
    out += " Outlines are drawn as lines and boxes as thin frames, each tag in its own colour.";
  }
  out += "</p></header>\n<main class=\"grid\">\n";
  // An empty list still produces a complete page, with a single sentence in the grid.
  if (assets.empty()) {
    out += "<p>No " + Html::text(kind) + " asset" + page.filter_words + ".</p>\n";
  }
  for (const GalleryAsset& asset : assets) {
    out += figure_html(asset, page);
  }
  out += "</main>\n</body>\n</html>\n";
  // The page is returned as one plain string, which `gallery` writes whole.
  return out.str();
}

}  // namespace lorvane::ops
