// One image as the stand-in station understands it: the size it was sent
// at, and its regions found on a copy of at most k_analysis_side pixels on
// the longer side (sampled, so no new colours appear).
//
// `read_scene(file_bytes)` decodes the image and analyses it; a file the
// image library cannot decode throws tools::RgbImageError with its message.
// The unit coordinates of the regions are the same at either size.
// Thread-safe.
#pragma once

#include <string_view>

#include "tools/stand_in_station/image_regions.hpp"

namespace lorvane::standin {

inline constexpr int k_analysis_side = 1024;

struct Scene {
  int source_width = 0;
  int source_height = 0;
  ImageRegions image;  // of the analysed copy
};

[[nodiscard]] Scene read_scene(std::string_view file_bytes);

}  // namespace lorvane::standin
