// The sentences the stand-in station says about a scene: captions of three
// lengths, a short title, and the list of object names.
//
// Regions of the same colour and shape are spoken of together ("three green
// stripes"); single regions get a size word when they are large (15% of the
// image or more) or small (under 2%). Everything is a pure function of the
// scene, so the same image always gets the same words. Thread-safe.
//
//   caption "short":  "A large red square and a blue circle on white."
//   caption "normal": "A 512x384 image with a large red square and a blue
//                      circle on a white background."
//   caption "long":   the normal caption with each single region's place in
//                      the picture, then "The main colours are white, red
//                      and blue."
//   title:            "Red square and blue circle" (at most six words)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/stand_in_station/scene.hpp"

namespace lorvane::standin {

enum class CaptionLength { short_, normal, long_ };

// "short" and "long" by name; any other text is the normal length.
[[nodiscard]] CaptionLength caption_length_from(std::string_view text);

[[nodiscard]] std::string describe_scene(const Scene& scene, CaptionLength length);

[[nodiscard]] std::string scene_title(const Scene& scene);

// The distinct shape words of the regions, largest region first, at most
// `limit` of them (none when `limit` is 0 or below).
[[nodiscard]] std::vector<std::string> object_names(const Scene& scene, std::int64_t limit);

}  // namespace lorvane::standin
