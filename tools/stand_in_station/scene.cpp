/*
 * Decodes the image, keeps its sent size, and finds regions on a nearest-sampled copy shrunk to at
 * most k_analysis_side pixels.
 */
#include "tools/stand_in_station/scene.hpp"

namespace lorvane::standin {

Scene read_scene(std::string_view file_bytes) {
  const tools::RgbImage decoded = tools::decode_rgb(file_bytes);
  Scene scene;
  scene.source_width = decoded.width;
  scene.source_height = decoded.height;
  scene.image = find_regions(tools::shrink_nearest(decoded, k_analysis_side));
  return scene;
}

}  // namespace lorvane::standin
