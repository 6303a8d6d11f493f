// The bound on a caption's length. No real caption comes near it; a longer
// one would be stored in several places (the results, the search row), its
// words would become tags and travel in every detection request.
//
// `max_caption_bytes(settings)` reads LORVANE_MAX_CAPTION_BYTES: a whole
// number of bytes (unset or empty: k_default_max_caption_bytes; 0 or below:
// no limit); a value that is not a whole number throws SettingError naming
// the variable and the value. `check_caption_length(caption, limit)` throws
// std::runtime_error (an ordinary failure, so the asset fails for good)
//   "Caption too long: {n} bytes, more than the limit of {limit} bytes
//    (LORVANE_MAX_CAPTION_BYTES)"
// when the caption has more bytes than a positive `limit`, and returns
// otherwise. Both providers read the setting before their request, so a bad
// value sends nothing, and check the caption they would return. Pure;
// thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "worker/common/settings_source.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane {

// 64 KiB: a long caption is a few hundred bytes.
inline constexpr std::int64_t k_default_max_caption_bytes =
    whole_number_fallback(setting::k_max_caption_bytes);
static_assert(k_default_max_caption_bytes == std::int64_t{64} << 10);

[[nodiscard]] std::int64_t max_caption_bytes(const SettingsSource& settings);
void check_caption_length(std::string_view caption, std::int64_t limit);

}  // namespace lorvane
