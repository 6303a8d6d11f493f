// The demo's sample pictures: six small, deterministic images of plain
// shapes on plain backgrounds (PNG and JPEG), painted pixel by pixel and
// encoded with the image library, so the same bytes come out every time on
// one machine.
//
// `sample_images()` paints and encodes them; an encoder failure throws
// tools::RgbImageError. Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace lorvane::demo {

struct SampleImage {
  std::string id;             // asset id, e.g. "demo-01"
  std::string original_name;  // the name a user uploaded it under
  std::string extension;      // ".png" or ".jpg"
  std::string mime_type;
  std::string what;   // what it shows, for people
  std::string bytes;  // the encoded file
};

[[nodiscard]] std::vector<SampleImage> sample_images();

}  // namespace lorvane::demo
