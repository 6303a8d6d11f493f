/*
 * Builds the object-list question text and the detection try budget from one top-N. The arithmetic
 * is done in __int128 so that doubling or tripling any 64-bit top-N neither overflows nor wraps.
 */
#include "worker/tagging/object_list_question.hpp"

#include <algorithm>
#include <limits>

namespace lorvane::tagging {
namespace {

// Decimal digits of `value`, led by "-" when negative. __int128 holds any
// small multiple of a 64-bit number without overflow.
std::string decimal_text(__int128 value) {
  const bool negative = value < 0;
  // Negating value + 1 and then adding one back keeps the most negative __int128 from overflowing
  // on negation; e.g. -5 gives 4 + 1 = 5.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) {
    // Digits are collected least significant first, so the sign goes last and the whole text is
    // reversed: -120 collects "021-" and returns "-120".
    digits.push_back('-');
  }
  return std::string(digits.rbegin(), digits.rend());
}

}  // namespace

std::string object_list_question(std::int64_t top_n) {
  return "List up to " + decimal_text(static_cast<__int128>(top_n) * 2) +
         " distinct objects visible in this image. Respond with ONLY a JSON array. Each item "
         "should be a short noun or noun phrase (1-2 words), lowercase, with no colors, counts, "
         "or adjectives. Example: [\"person\",\"dog\",\"coffee table\"].";
}

std::size_t detect_try_budget(std::int64_t top_n) {
  // The floor is 24: a top_n of 5 gives max(24, 15) = 24, 10 gives 30, and any negative top_n
  // gives 24.
  const __int128 budget = std::max<__int128>(24, static_cast<__int128>(top_n) * 3);
  const __int128 largest = std::numeric_limits<std::size_t>::max();
  // Clamping before the cast keeps a very large top_n from wrapping when it is converted to
  // std::size_t.
  return static_cast<std::size_t>(std::min(budget, largest));
}

}  // namespace lorvane::tagging
