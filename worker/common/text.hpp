// Text helpers on UTF-8: the Unicode white-space set, trimming, splitting into
// words, full Unicode lower-casing, ASCII-only letter case (for names that
// protocols and file systems define in ASCII), and code-point iteration.
//
// Lower-casing is the full mapping: U+0130 becomes "i" + U+0307, the Kelvin
// sign becomes "k", and a capital sigma at the end of a word becomes final
// sigma. Invalid UTF-8 bytes are passed through unchanged, one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Tab, LF, VT, FF, CR, U+001C..U+001F, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_unicode_space(char32_t cp);

[[nodiscard]] std::string trim(std::string_view text);
[[nodiscard]] std::vector<std::string> split_words(std::string_view text);
[[nodiscard]] std::string to_lower(std::string_view text);
// ASCII letter case only: A-Z become a-z; every other byte stays as it is.
[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Whether `text` reads as `lower` (written in lower case) with its A-Z taken
// as a-z.
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower);
[[nodiscard]] bool starts_with(std::string_view text, std::string_view prefix);
[[nodiscard]] bool ends_with(std::string_view text, std::string_view suffix);

// `text` when it has at most `max_bytes` bytes; otherwise its beginning, cut
// after at most `max_bytes` bytes and never inside a UTF-8 sequence, then
// " ... [{n} more bytes]" with the number of bytes left out.
[[nodiscard]] std::string clip_text(std::string_view text, std::size_t max_bytes);

// Decodes the code point at `pos`, advancing `pos`. A byte that starts no
// valid UTF-8 sequence decodes to a tagged value outside Unicode (never equal
// to a real character) that `append_utf8` writes back as the same byte.
[[nodiscard]] char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
[[nodiscard]] std::u32string to_code_points(std::string_view text);
[[nodiscard]] std::string from_code_points(std::u32string_view cps);

}  // namespace lorvane
