// The image payload that the station client sends: a data URL (or a
// reference passed through unchanged).
//
// `make_image_payload(image_ref, settings, reuse)`:
//  - a reference beginning "http://", "https://" or "data:" (exact case) is
//    returned as is; no setting is read and no file is touched;
//  - with LORVANE_RAW_IMAGE_BYTES on ("1", "true" or "yes", any case), the
//    file's own bytes as "data:{media type};base64,...", the type guessed
//    from the file name (guess_media_type: "image/png" when unknown);
//  - otherwise LORVANE_MAX_IMAGE_SIDE (default 512; 0 or less: no limit)
//    and LORVANE_JPEG_QUALITY (default 85) are read, an empty value meaning
//    the default, and the image is re-encoded by reencode_as_jpeg() as
//    "data:image/jpeg;base64,...". When re-encoding fails (any
//    std::exception: undecodable, truncated, oversized, a quality the
//    encoder refuses), the raw-bytes form is sent instead.
// Base64 is the standard alphabet with "=" padding and no line breaks.
//
// The raw-bytes form is bounded: a file of more than k_max_raw_payload_bytes
// is never sent as its own bytes (a 250 MB file would be a 333 MiB request,
// several copies of it in memory). With the switch on, such a file fails
// with std::runtime_error "Too large to send as the file's own bytes:
// '{path}' has {n} bytes, more than the limit of {limit} bytes
// (LORVANE_RAW_IMAGE_BYTES is on)", unread. With it off, a file over the
// bound whose first 64 KiB no decoder takes for an image fails the same way
// ("... (no image format the worker decodes begins like it)") without being
// read whole, and one that is read but cannot be re-encoded fails with "...
// (it could not be re-encoded: {why})". Files within the bound go as before.
//
// The settings are read from `settings` once at every call, in that order,
// and then LORVANE_MAX_FILE_BYTES (image_file.hpp), right before the file is
// opened. A bad whole-number setting throws SettingError (naming the
// variable and value) before the file is opened. A file that cannot be
// opened or read, that is not a regular file or that is larger than
// LORVANE_MAX_FILE_BYTES throws std::runtime_error with the path
// (read_image_file); nothing is sent then. The file is opened at every call
// and, when it is read, read whole once and closed at once.
//
// `reuse` (image_payload_reuse.hpp) may return the asset's last payload
// again instead of building it; the result is the same. Without it every
// call builds. Not thread-safe: one thread calls it.
#pragma once

#include <cstdint>
#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/providers/image_payload_reuse.hpp"

namespace lorvane {

// 16 MiB of file, about 22 MiB of Base64: far above a photograph worth
// sending unreduced, and small enough that the request's copies stay well
// within 200 MB.
inline constexpr std::int64_t k_max_raw_payload_bytes = std::int64_t{16} << 20;

[[nodiscard]] std::string make_image_payload(const std::string& image_ref,
                                             const SettingsSource& settings, PayloadReuse& reuse);
[[nodiscard]] std::string make_image_payload(const std::string& image_ref,
                                             const SettingsSource& settings);

}  // namespace lorvane
