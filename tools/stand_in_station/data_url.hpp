// The image inside a request's "image_url": a data URL whose data is Base64
// ("data:image/png;base64,iVBOR...").
//
// `image_bytes_from_url(url)` returns the decoded bytes. It throws
// RequestError for an http(s) URL (the stand-in station never fetches
// anything), for any other text that is not a Base64 data URL, and for data
// that is not strict standard Base64 (RFC 4648 alphabet, "=" padding only at
// the end, no white space). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace lorvane::standin {

[[nodiscard]] std::string image_bytes_from_url(std::string_view url);

// Strict standard Base64; throws RequestError on anything else.
[[nodiscard]] std::string decode_base64(std::string_view text);

}  // namespace lorvane::standin
