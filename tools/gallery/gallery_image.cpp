/*
 * Turns an asset's stored path into an image source for the page: either a percent-encoded path
 * relative to the page's directory, or a data URL of a reduced JPEG copy. `gallery_image` checks
 * the path and file, reads the pixel size from the header, and then embeds or links. Every failure
 * ends as text in `problem` with an empty `src`.
 */
#include "tools/gallery/gallery_image.hpp"

#include "tools/common/html_text.hpp"
#include "worker/providers/base64.hpp"
#include "worker/providers/image_file.hpp"
#include "worker/providers/image_reencode.hpp"

namespace lorvane::ops {

namespace {

// Reads the file under the default byte cap, re-encodes it as a JPEG with the embed limits, and
// appends its base64 to the data-URL prefix. Failures throw and are caught by `gallery_image`.
std::string embedded_copy(const std::string& path) {
  JpegReencodeOptions options;
  options.max_side = k_embedded_side;
  options.quality = k_embedded_quality;
  const std::string jpeg =
      reencode_as_jpeg(read_image_file(path, k_default_max_file_bytes), options);
  std::string out = "data:image/jpeg;base64,";
  append_base64(out, jpeg);
  return out;
}

}  // namespace

GalleryImage gallery_image(const std::optional<std::string>& storage_path,
                           const std::filesystem::path& page_dir, bool embed) {
  GalleryImage out;
  if (!storage_path || storage_path->empty()) {
    out.problem = "no stored file";
    return out;
  }
  std::error_code ec;
  // Absolute and normalised, so the later relative path is computed between two paths of the same
  // form. `ec` catches a failure here as well as in the file check.
  const auto file = std::filesystem::absolute(*storage_path, ec).lexically_normal();
  if (ec || !std::filesystem::is_regular_file(file, ec)) {
    out.problem = "image not found: " + *storage_path;
    return out;
  }
  out.size = read_image_size(file.string());
  if (embed) {
    try {
      out.src = embedded_copy(file.string());
    } catch (const std::exception& e) {
      out.problem = "cannot make a copy of " + *storage_path + " to embed: " + e.what();
    }
    return out;
  }
  // `lexically_relative` works on the path text only and does not touch the disk.
  out.src = url_path(file.lexically_relative(page_dir).generic_string());
  return out;
}

}  // namespace lorvane::ops
