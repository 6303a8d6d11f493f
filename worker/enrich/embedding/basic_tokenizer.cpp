/*
 * Splits text into BERT basic tokens. The UTF-8 input is decoded to code points, cleaned so that
 * every separator becomes a space, and cut into words at spaces. Each word is then optionally
 * lower-cased and stripped of accents, and split at punctuation. Character classes come from
 * utf8proc's general categories, with ASCII shortcuts where BERT's rules differ from Unicode.
 */
#include "worker/enrich/embedding/basic_tokenizer.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "worker/common/text.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"

namespace lorvane::enrich::embedding {

namespace {

constexpr char32_t k_replacement = 0xFFFD;

// Decodes `text` into code points; an invalid sequence becomes U+FFFD.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    // utf8proc_iterate returns a non-positive count for an invalid sequence. Stepping a single
    // byte then yields one U+FFFD per bad byte, so "\xFF\xFE" gives two replacements, which clean
    // later drops.
    utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &cp);
    if (used <= 0) {
      out.push_back(k_replacement);
      used = 1;
    } else {
      out.push_back(static_cast<char32_t>(cp));
    }
    bytes += used;
    left -= used;
  }
  return out;
}

utf8proc_category_t category(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

// Plain space, tab, line feed and carriage return are matched first. Any other character counts as
// white space only if its category is Zs, Zl or Zp.
bool is_space(char32_t cp) {
  if (cp == U' ' || cp == U'\t' || cp == U'\n' || cp == U'\r') {
    return true;
  }
  const auto c = category(cp);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

bool is_control(char32_t cp) {
  // Tab, line feed and carriage return have category Cc, so they must be excluded here. Otherwise
  // clean would drop them instead of turning them into spaces.
  if (cp == U'\t' || cp == U'\n' || cp == U'\r') {
    return false;
  }
  const auto c = category(cp);
  return c == UTF8PROC_CATEGORY_CC || c == UTF8PROC_CATEGORY_CF || c == UTF8PROC_CATEGORY_CS ||
         c == UTF8PROC_CATEGORY_CO || c == UTF8PROC_CATEGORY_CN;
}

bool is_punctuation(char32_t cp) {
  // The ASCII ranges also take symbols such as "$", "+", "<", "^" and "|", which Unicode files
  // under S* rather than P*. The range test relies on utf8proc's category enum listing PC through
  // PO together.
  if ((cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) ||
      (cp >= 123 && cp <= 126)) {
    return true;
  }
  const auto c = category(cp);
  return c >= UTF8PROC_CATEGORY_PC && c <= UTF8PROC_CATEGORY_PO;
}

// The CJK Unified Ideographs blocks and their extensions and compatibility
// blocks; kana and hangul are not among them.
bool is_cjk_ideograph(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B73F) ||
         (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B820 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

// Cleaning and CJK padding: the text with every separator as a space.
std::u32string clean(const std::u32string& text, bool split_cjk) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // NUL and U+FFFD are dropped before any category test. The control check comes first, so a
    // control character is never turned into a space.
    if (cp == 0 || cp == k_replacement || is_control(cp)) {
      continue;
    }
    if (is_space(cp)) {
      out.push_back(U' ');
    } else if (split_cjk && is_cjk_ideograph(cp)) {
      // Padding each ideograph with spaces makes it a word of its own after the cut at spaces. For
      // example, "中文" becomes " 中  文 ".
      out.push_back(U' ');
      out.push_back(cp);
      out.push_back(U' ');
    } else {
      out.push_back(cp);
    }
  }
  return out;
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

std::u32string without_accents(const std::u32string& word) {
  const std::string utf8 = from_code_points(word);
  utf8proc_uint8_t* raw = nullptr;
  // NFD decomposition splits a letter such as "é" into "e" plus U+0301. U+0301 has category Mn, so
  // the loop below drops it and "café" becomes "cafe".
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                   static_cast<utf8proc_ssize_t>(utf8.size()), &raw,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  // The buffer allocated by utf8proc_map is owned before the error check, so it is freed on the
  // throw path as well as on return.
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(raw);
  if (n < 0) {
    throw EmbeddingError(std::string("text normalisation failed: ") + utf8proc_errmsg(n));
  }
  std::u32string out;
  for (char32_t cp :
       decode(std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n)))) {
    if (category(cp) != UTF8PROC_CATEGORY_MN) {
      out.push_back(cp);
    }
  }
  return out;
}

// Each punctuation character ends the current piece and becomes a word of its own. For example,
// "don't!" gives "don", "'", "t", "!". A word that is only punctuation gives only single-character
// words, and no empty word is ever pushed.
void split_punctuation(const std::u32string& word, std::vector<std::string>& out) {
  std::u32string current;
  for (char32_t cp : word) {
    if (is_punctuation(cp)) {
      if (!current.empty()) {
        out.push_back(from_code_points(current));
        current.clear();
      }
      out.push_back(from_code_points(std::u32string(1, cp)));
    } else if (cp == U' ') {
      // Lower-casing or normalisation never makes a space, but a piece must
      // not carry one into the word-piece stage.
      if (!current.empty()) {
        out.push_back(from_code_points(current));
        current.clear();
      }
    } else {
      current.push_back(cp);
    }
  }
  if (!current.empty()) {
    out.push_back(from_code_points(current));
  }
}

}  // namespace

std::vector<std::string> basic_tokenize(std::string_view text,
                                        const BasicTokenizerOptions& options) {
  // Leading, repeated and trailing spaces are skipped by the scan, so every extracted word is
  // non-empty.
  const std::u32string cleaned = clean(decode(text), options.split_cjk);
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < cleaned.size()) {
    if (cleaned[pos] == U' ') {
      ++pos;
      continue;
    }
    std::size_t end = cleaned.find(U' ', pos);
    if (end == std::u32string::npos) {
      end = cleaned.size();
    }
    std::u32string word = cleaned.substr(pos, end - pos);
    pos = end;
    if (options.lower_case) {
      // Lower-casing works on UTF-8 text, so the word is re-encoded, lowered, then decoded again;
      // its length in code points may change.
      word = decode(to_lower(from_code_points(word)));
    }
    if (options.strip_accents) {
      word = without_accents(word);
    }
    // Accents are stripped before the punctuation split, so a mark left over from decomposition is
    // already gone when pieces are formed.
    split_punctuation(word, words);
  }
  return words;
}

}  // namespace lorvane::enrich::embedding
