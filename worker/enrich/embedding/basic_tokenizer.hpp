// The first stage of BERT tokenisation: text into words and punctuation.
//
// In order: control characters, U+0000 and U+FFFD are removed (tab, line
// feed and carriage return count as white space) and every white-space
// character becomes a space; CJK ideographs are set apart with spaces (when
// `split_cjk`); the text is cut at white space; each piece is lower-cased
// (Unicode full lower-casing, when `lower_case`) and stripped of accents
// (NFD, then the non-spacing marks dropped, when `strip_accents`); each
// punctuation character (ASCII 33-47, 58-64, 91-96, 123-126 and every
// Unicode P* category) becomes a word of its own. Bytes that are not valid
// UTF-8 count as U+FFFD and are removed.
//
// Pure function of its arguments; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorvane::enrich::embedding {

struct BasicTokenizerOptions {
  bool lower_case = true;
  bool strip_accents = true;
  bool split_cjk = true;
};

// The words of `text` as UTF-8, in order; none empty.
[[nodiscard]] std::vector<std::string> basic_tokenize(std::string_view text,
                                                      const BasicTokenizerOptions& options);

}  // namespace lorvane::enrich::embedding
