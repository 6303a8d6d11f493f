// The image of one gallery figure: where the page finds it, and its size.
//
// `gallery_image(storage_path, page_dir, embed)` looks at the stored file:
// its pixel size from the header (image_info.hpp), and the `src` the page
// gives it: the path relative to `page_dir`, percent-encoded; or, with
// `embed`, a data URL of a reduced JPEG copy made by the worker's own
// payload code (reencode_as_jpeg: longer side at most k_embedded_side, the
// EXIF orientation not applied, as the station saw it), never the original
// bytes. A missing path, a missing file, or a copy that cannot be made gives
// no `src` and the `problem` in words. Reads the file; never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/gallery/image_info.hpp"

namespace lorvane::ops {

inline constexpr std::int64_t k_embedded_side = 800;
inline constexpr std::int64_t k_embedded_quality = 80;

struct GalleryImage {
  std::string src;  // empty when there is no image to show
  std::optional<ImageSize> size;
  std::string problem;  // why there is no image
};

[[nodiscard]] GalleryImage gallery_image(const std::optional<std::string>& storage_path,
                                         const std::filesystem::path& page_dir, bool embed);

}  // namespace lorvane::ops
