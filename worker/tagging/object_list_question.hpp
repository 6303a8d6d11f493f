// The object-list question put to the station, and the try budget that goes
// with the same top-N.
//
// Pure and thread-safe; no failure but std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

namespace lorvane::tagging {

// One line asking for up to 2 x `top_n` objects as a JSON array, with the
// example ["person","dog","coffee table"]. The count is exact for every
// 64-bit `top_n` (negative ones included).
[[nodiscard]] std::string object_list_question(std::int64_t top_n);

// How many candidates detection may try: max(24, 3 x `top_n`), saturated at
// the largest std::size_t.
[[nodiscard]] std::size_t detect_try_budget(std::int64_t top_n);

}  // namespace lorvane::tagging
