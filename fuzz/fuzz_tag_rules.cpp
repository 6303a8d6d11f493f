// Fuzz target: the tag text rules on arbitrary bytes as the station's answer
// and as a caption. Besides crashes and sanitizer reports it checks the
// shape of every result, aborting on a tag or word that breaks its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "worker/tagging/tag_rules.hpp"

namespace {

using namespace lorvane::tagging;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool is_tag_word(std::string_view word) {
  if (word.empty() || is_modifier_word(word)) {
    return false;
  }
  bool all_digits = true;
  for (const char c : word) {
    const bool letter = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      return false;
    }
    all_digits = all_digits && digit;
  }
  return !all_digits;
}

// Empty, or one to three tag words joined by single spaces, 2+ characters.
void check_tag(const std::string& tag) {
  if (tag.empty()) {
    return;
  }
  require(tag.size() >= 2);
  int words = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = tag.find(' ', start);
    const std::string_view word = std::string_view(tag).substr(start, end - start);
    require(is_tag_word(word));
    ++words;
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  require(words <= 3);
}

void check_caption_words(const std::vector<std::string>& words) {
  std::set<std::string> seen;
  for (const std::string& word : words) {
    require(word.size() >= 3 && !is_stop_word(word));
    for (const char c : word) {
      require(c >= 'a' && c <= 'z');
    }
    require(seen.insert(word).second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> tags;
  for (const std::string& item : parse_object_candidates_from_query_text(text)) {
    require(!item.empty());
    tags.push_back(normalize_tag_candidate(item));
    check_tag(tags.back());
    require(normalize_tag_candidate(tags.back()) == tags.back());
  }
  const std::vector<std::string> caption_words = tokenize_candidates(text);
  check_caption_words(caption_words);
  tags.insert(tags.end(), caption_words.begin(), caption_words.end());
  tags.push_back(normalize_tag_candidate(text));
  check_tag(tags.back());

  const std::vector<std::string> unique = dedupe_preserve_order(tags);
  std::set<std::string> seen;
  for (const std::string& tag : unique) {
    require(!tag.empty() && seen.insert(tag).second);
  }
  return 0;
}
