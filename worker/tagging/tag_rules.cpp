/*
 * Turns raw candidate text into tags. parse_object_candidates_from_query_text splits a station
 * answer into items, tokenize_candidates cuts a caption into words, normalize_tag_candidate
 * reduces one candidate to its tag form, and dedupe_preserve_order removes repeats. The shared
 * helpers lower_and_filter and split_at_spaces first reduce text to ASCII words separated by
 * spaces. Two sorted constant word lists, checked at compile time, back the stop and modifier
 * tests through binary search.
 */
#include "worker/tagging/tag_rules.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "worker/common/json_reader.hpp"
#include "worker/common/text.hpp"

namespace lorvane::tagging {
namespace {

using namespace std::string_view_literals;

// The caption tokenizer's stop list, kept sorted for binary search.
constexpr std::array k_stop_words = {
    "and"sv,   "behind"sv, "bottom"sv, "few"sv,     "from"sv,  "front"sv, "here"sv,
    "image"sv, "into"sv,   "left"sv,   "many"sv,    "more"sv,  "most"sv,  "near"sv,
    "one"sv,   "over"sv,   "photo"sv,  "picture"sv, "right"sv, "scene"sv, "some"sv,
    "that"sv,  "the"sv,    "there"sv,  "these"sv,   "this"sv,  "those"sv, "three"sv,
    "top"sv,   "two"sv,    "under"sv,  "very"sv,    "view"sv,  "with"sv,  "without"sv,
};
// These asserts keep the list usable by std::binary_search: adding a word out of order, or
// changing the count, stops the build.
static_assert(k_stop_words.size() == 35);
static_assert(std::is_sorted(k_stop_words.begin(), k_stop_words.end()));

// The normaliser's modifier list: articles, colours, counts, positions,
// shapes and the verbs of descriptions. Kept sorted for binary search.
constexpr std::array k_modifier_words = {
    "a"sv,       "an"sv,         "and"sv,      "arranged"sv, "at"sv,          "back"sv,
    "big"sv,     "black"sv,      "blue"sv,     "bottom"sv,   "brown"sv,       "center"sv,
    "central"sv, "circular"sv,   "depict"sv,   "depicted"sv, "depicts"sv,     "eight"sv,
    "even"sv,    "evenly"sv,     "first"sv,    "five"sv,     "four"sv,        "front"sv,
    "gold"sv,    "gray"sv,       "green"sv,    "grey"sv,     "image"sv,       "in"sv,
    "large"sv,   "left"sv,       "lower"sv,    "nine"sv,     "of"sv,          "on"sv,
    "one"sv,     "orange"sv,     "photo"sv,    "picture"sv,  "pink"sv,        "placed"sv,
    "present"sv, "presenting"sv, "presents"sv, "purple"sv,   "rectangular"sv, "red"sv,
    "right"sv,   "round"sv,      "scene"sv,    "second"sv,   "seven"sv,       "shiny"sv,
    "show"sv,    "showing"sv,    "shows"sv,    "side"sv,     "silver"sv,      "six"sv,
    "small"sv,   "smooth"sv,     "square"sv,   "ten"sv,      "the"sv,         "third"sv,
    "three"sv,   "tiny"sv,       "top"sv,      "two"sv,      "upper"sv,       "white"sv,
    "with"sv,    "without"sv,    "yellow"sv,
};
static_assert(k_modifier_words.size() == 75);
static_assert(std::is_sorted(k_modifier_words.begin(), k_modifier_words.end()));

constexpr std::string_view k_bullet = "\xE2\x80\xA2";  // U+2022

enum class Digits { keep, drop };

// Lower-cases `text` and turns every code point outside a-z, the space and
// (when kept) 0-9 into a space. Invalid UTF-8 bytes become spaces too.
std::string lower_and_filter(std::string_view text, Digits digits) {
  // Lower-casing comes first so that upper-case ASCII letters survive the a-z filter. Each
  // decode_utf8 call yields one code point and one output byte, so a multi-byte character becomes
  // a single space.
  const std::string lowered = to_lower(text);
  std::string out;
  out.reserve(lowered.size());
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const char32_t cp = decode_utf8(lowered, pos);
    const bool letter = cp >= U'a' && cp <= U'z';
    const bool digit = cp >= U'0' && cp <= U'9';
    out.push_back(letter || (digit && digits == Digits::keep) ? static_cast<char>(cp) : ' ');
  }
  return out;
}

// Splits at runs of ASCII spaces, dropping empty pieces (the filtered texts
// hold no other white space).
std::vector<std::string> split_at_spaces(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Each step skips the spaces before a word and then reads up to the next space, so "  ab  c "
    // gives "ab" and "c".
    const std::size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) {
      break;
    }
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    words.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

std::string join_words(const std::vector<std::string>& words, std::size_t limit) {
  std::string out;
  // A limit of std::string::npos joins every word; normalize_tag_candidate passes 3 to keep only
  // the first three.
  for (std::size_t i = 0; i < words.size() && i < limit; ++i) {
    if (i > 0) {
      out.push_back(' ');
    }
    out += words[i];
  }
  return out;
}

bool is_all_digits(std::string_view word) {
  return !word.empty() &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The items of an answer that reads as a JSON array, or nothing when the
// answer is not JSON or not an array.
std::optional<std::vector<std::string>> items_of_json_array(std::string_view text) {
  JsonValue value;
  try {
    value = parse_json(text);
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> items;
  // Non-text elements such as numbers or nested arrays are skipped, so ["dog", 3, " "] gives just
  // "dog".
  for (const JsonValue& element : value.as_array()) {
    if (!element.is_string()) {
      continue;
    }
    std::string item = trim(element.as_string());
    if (!item.empty()) {
      items.push_back(std::move(item));
    }
  }
  return items;
}

// The pieces of a non-JSON answer: cut at the first separator kind present,
// each piece trimmed.
std::vector<std::string> split_answer(std::string_view text) {
  char separator = 0;
  // The first kind found in this order wins even if another kind occurs earlier in the text: "a,
  // b\nc" is cut only at the newline, into "a, b" and "c".
  for (const char candidate : {'\n', ',', ';'}) {
    if (text.find(candidate) != std::string_view::npos) {
      separator = candidate;
      break;
    }
  }
  if (separator == 0) {
    return {std::string(text)};
  }
  std::string unified(text);
  // Carriage returns become newlines only after the separator is chosen, so a lone "\r" never
  // selects newline splitting. With newline chosen, "a\r\nb" yields "a", an empty piece and "b".
  std::replace(unified.begin(), unified.end(), '\r', '\n');
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = unified.find(separator, start);
    const std::size_t stop = end == std::string::npos ? unified.size() : end;
    pieces.push_back(trim(std::string_view(unified).substr(start, stop - start)));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return pieces;
}

// Removes the leading run of "-", "*" and bullets, in any mix.
std::string_view strip_leading_bullets(std::string_view piece) {
  while (!piece.empty()) {
    // Only an unbroken run of marks is removed: "-*dog" becomes "dog", but in "- * dog" the space
    // stops the loop, leaving "* dog" after the caller trims.
    if (piece.front() == '-' || piece.front() == '*') {
      piece.remove_prefix(1);
    } else if (piece.substr(0, k_bullet.size()) == k_bullet) {
      piece.remove_prefix(k_bullet.size());
    } else {
      break;
    }
  }
  return piece;
}

// Drops one leading article ("a ", "an ", "the ", tested in this order).
std::string_view strip_one_article(std::string_view text) {
  // Only the first matching article is removed; any later articles are left to the modifier list,
  // which holds all three.
  for (const std::string_view article : {"a "sv, "an "sv, "the "sv}) {
    if (text.substr(0, article.size()) == article) {
      text.remove_prefix(article.size());
      break;
    }
  }
  return text;
}

}  // namespace

bool is_stop_word(std::string_view word) {
  return std::binary_search(k_stop_words.begin(), k_stop_words.end(), word);
}

bool is_modifier_word(std::string_view word) {
  return std::binary_search(k_modifier_words.begin(), k_modifier_words.end(), word);
}

std::vector<std::string> parse_object_candidates_from_query_text(
    const std::optional<std::string>& text) {
  const std::string trimmed = trim(text.value_or(std::string()));
  if (trimmed.empty()) {
    return {};
  }
  // A JSON array answer is final even when it yields no items; the separator split is not tried
  // then.
  if (auto items = items_of_json_array(trimmed)) {
    return std::move(*items);
  }
  std::vector<std::string> result;
  for (const std::string& piece : split_answer(trimmed)) {
    if (piece.empty()) {
      continue;
    }
    // Leading marks are stripped after the piece's own trim, so a piece made only of marks, such
    // as "--", is dropped.
    std::string item = trim(strip_leading_bullets(piece));
    if (!item.empty()) {
      result.push_back(std::move(item));
    }
  }
  return result;
}

std::vector<std::string> tokenize_candidates(std::string_view text) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  for (std::string& word : split_at_spaces(lower_and_filter(text, Digits::drop))) {
    // Filtering with digits dropped splits "r2d2" into "r", "d", "d", each under three letters.
    // The seen set keeps only the first occurrence of each word.
    if (word.size() < 3 || is_stop_word(word) || seen.count(word) > 0) {
      continue;
    }
    seen.insert(word);
    words.push_back(std::move(word));
  }
  return words;
}

std::string normalize_tag_candidate(const std::optional<std::string>& s) {
  const std::string trimmed = trim(s.value_or(std::string()));
  if (trimmed.empty()) {
    return {};
  }
  // Underscores and hyphens become spaces along with every other character
  // outside a-z and 0-9.
  const std::string collapsed =
      join_words(split_at_spaces(lower_and_filter(trimmed, Digits::keep)), std::string::npos);
  std::vector<std::string> kept;
  // The article test needs a following space, which collapsing guarantees: "The Red Car" becomes
  // "the red car", then "red car", then "car" once "red" is dropped.
  for (std::string& word : split_at_spaces(strip_one_article(collapsed))) {
    if (!is_modifier_word(word) && !is_all_digits(word)) {
      kept.push_back(std::move(word));
    }
  }
  // Only the first three kept words count, and the length limit is checked on that joined text;
  // e.g. "x" alone is too short and gives the empty text.
  std::string tag = join_words(kept, 3);
  if (tag.size() < 2 || tag.size() > k_max_tag_bytes) {
    return {};
  }
  return tag;
}

std::vector<std::string> dedupe_preserve_order(const std::vector<std::string>& items) {
  std::vector<std::string> result;
  // The set holds views into items, which outlives it, so no text is copied for the lookup; empty
  // texts are skipped before insertion.
  std::unordered_set<std::string_view> seen;
  result.reserve(items.size());
  for (const std::string& item : items) {
    if (item.empty() || !seen.insert(item).second) {
      continue;
    }
    result.push_back(item);
  }
  return result;
}

}  // namespace lorvane::tagging
