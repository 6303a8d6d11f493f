// The image payload that the station client sends: a data URL (or a
// reference passed through unchanged).
//
// `make_image_payload(image_ref)`:
//  - a reference beginning "http://", "https://" or "data:" is returned as is;
//  - with LORVANE_RAW_IMAGE_BYTES on, the file's own bytes as
//    "data:{media type};base64,...", the type guessed from the file name;
//  - otherwise the image decoded, reduced so its longer side is at most
//    LORVANE_MAX_IMAGE_SIDE (default 512; 0 or less: no limit) with a
//    three-lobe Lanczos filter, re-encoded as JPEG at LORVANE_JPEG_QUALITY
//    (default 85), as "data:image/jpeg;base64,...". When re-encoding fails in
//    any way, the raw-bytes form is sent instead.
// Settings are read at every call. A bad whole-number setting throws
// SettingError before anything is read; a file that cannot be read throws
// std::runtime_error with the file system's message. Not thread-safe
// (libvips is initialised on first use, with its operation cache off).
#pragma once

#include <string>

namespace lorvane {

[[nodiscard]] std::string make_image_payload(const std::string& image_ref);

}  // namespace lorvane
