// Tag text rules: how candidate tags are read from the station's answer to
// the object-list question and from the caption's words, brought into their
// canonical tag form, and freed of repeats.
//
// A tag is one to three words joined by single spaces, every word made only
// of ASCII a-z and 0-9, no word on the modifier list, no word of digits
// alone, the whole at least two characters long and at most k_max_tag_bytes
// (no real object's name is longer; a longer candidate is no tag). The empty
// text stands for "no tag".
//
// All four operations are pure functions of their input: they keep no state,
// never fail on any text (invalid UTF-8 included) and are thread-safe. They
// throw only std::bad_alloc.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::tagging {

// The longest tag, in bytes (its characters are ASCII).
inline constexpr std::size_t k_max_tag_bytes = 64;

// The answer's items in answer order: trimmed, not normalised, repeats and
// mixed case possible. An absent or blank answer gives no items. An answer
// that reads as a JSON array gives its non-blank text elements (trimmed) and
// nothing else, even when that is no item at all. Any other answer is split
// at the first separator kind it holds (newline, else comma, else semicolon;
// carriage returns count as newlines once a separator is found), and each
// piece loses its leading run of "-", "•" and "*".
[[nodiscard]] std::vector<std::string> parse_object_candidates_from_query_text(
    const std::optional<std::string>& text);

// The distinct caption words of at least three letters a-z that are not on
// the stop list, in caption order. Anything but a-z after lower-casing
// (digits, apostrophes, hyphens, non-ASCII letters) separates words.
[[nodiscard]] std::vector<std::string> tokenize_candidates(std::string_view text);

// The tag of one candidate, or the empty text when nothing usable remains:
// lower-cased, non-alphanumerics as spaces, one leading article dropped,
// modifier words and digit-only words dropped, at most the first three words;
// the empty text too when those are longer than k_max_tag_bytes together.
[[nodiscard]] std::string normalize_tag_candidate(const std::optional<std::string>& s);

// The non-empty texts of `items`, each once, at its first position; equality
// is exact and case-sensitive.
[[nodiscard]] std::vector<std::string> dedupe_preserve_order(const std::vector<std::string>& items);

// Whether `word` is on the caption tokenizer's stop list (35 words) or on the
// normaliser's modifier list (75 words); exact comparison.
[[nodiscard]] bool is_stop_word(std::string_view word);
[[nodiscard]] bool is_modifier_word(std::string_view word);

}  // namespace lorvane::tagging
