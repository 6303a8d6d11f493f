// Standard Base64 (RFC 4648): alphabet A-Z, a-z, 0-9, "+", "/", with "="
// padding and no line breaks.
//
// Pure functions of their arguments; they never fail and are thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvane {

// Length of the encoding of `byte_count` bytes.
[[nodiscard]] std::size_t base64_length(std::size_t byte_count);

// Appends the encoding of `bytes` to `out` (one allocation at most).
void append_base64(std::string& out, std::string_view bytes);

[[nodiscard]] std::string base64_encode(std::string_view bytes);

}  // namespace lorvane
