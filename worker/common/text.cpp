/*
 * UTF-8 text helpers built on utf8proc: decoding to code points and back, trimming and splitting
 * on Unicode white space, full lower-casing, ASCII case helpers, percent-encoding, and clipping to
 * a byte limit. Decoding never fails. A byte that does not start a sequence utf8proc accepts
 * becomes a tagged code point, and append_utf8 writes that back as the same byte, so stray bytes
 * survive a decode and re-encode unchanged. to_lower decodes the whole string first because the
 * sigma rule looks at neighbouring code points.
 */
#include "worker/common/text.hpp"

#include <utf8proc.h>

namespace lorvane {

namespace {

// These code points are lowered by hand: U+0130's lower form is two code points, and sigma's
// depends on context, while utf8proc_tolower maps one code point to one.
constexpr char32_t k_capital_i_dot = 0x0130;
constexpr char32_t k_capital_sigma = 0x03A3;
constexpr char32_t k_final_sigma = 0x03C2;

// A code point counts as cased when its general category is Lu, Ll or Lt.
bool is_cased(char32_t cp) {
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
         category == UTF8PROC_CATEGORY_LT;
}

// The listed code points are case-ignorable whatever their category; every other code point is
// judged by category Mn, Me, Cf, Lm or Sk.
bool is_case_ignorable(char32_t cp) {
  switch (cp) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
         category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_LM ||
         category == UTF8PROC_CATEGORY_SK;
}

// A capital sigma ends a word when a cased letter precedes it and none
// follows it, case-ignorable characters skipped on both sides.
bool sigma_is_final(const std::u32string& cps, std::size_t i) {
  std::size_t j = i;
  bool cased_before = false;
  while (j > 0) {
    --j;
    if (!is_case_ignorable(cps[j])) {
      cased_before = is_cased(cps[j]);
      break;
    }
  }
  // With nothing cased before it, a sigma is never final: "Σ" alone lowers to σ, while in "ΟΔΟΣ"
  // the preceding Ο makes it ς.
  if (!cased_before) {
    return false;
  }
  for (std::size_t k = i + 1; k < cps.size(); ++k) {
    if (!is_case_ignorable(cps[k])) {
      return !is_cased(cps[k]);
    }
  }
  // Only case-ignorables, or nothing, after the sigma also counts as final.
  return true;
}

// Stray bytes decode to code points 0x80..0xFF tagged with this bit, so they
// can be written back as the same single byte.
constexpr char32_t k_raw_byte_tag = 0x80000000u;

}  // namespace

bool is_unicode_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20)) {
    return true;
  }
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Requires pos < text.size(). pos advances one byte for ASCII or a stray byte, otherwise by the
// length utf8proc reports; "\xFFA" yields 0x800000FF, then 'A'.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  unsigned char b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) {
    ++pos;
    return k_raw_byte_tag | b0;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

void append_utf8(std::string& out, char32_t cp) {
  // A tagged value is never encoded; its low byte is written as it is.
  if (cp & k_raw_byte_tag) {
    out += static_cast<char>(cp & 0xFF);
    return;
  }
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  // One slot per byte is the most code points the text can decode to.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    out += decode_utf8(text, pos);
  }
  return out;
}

std::string from_code_points(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    append_utf8(out, cp);
  }
  return out;
}

std::string trim(std::string_view text) {
  std::u32string cps = to_code_points(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  // Works by code point, so multibyte spaces such as U+3000 are trimmed too; an all-space input
  // gives an empty string.
  while (begin < end && is_unicode_space(cps[begin])) {
    ++begin;
  }
  while (end > begin && is_unicode_space(cps[end - 1])) {
    --end;
  }
  return from_code_points(std::u32string_view(cps).substr(begin, end - begin));
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = decode_utf8(text, pos);
    // A run of spaces is a single separator, and leading or trailing spaces yield no empty word.
    if (is_unicode_space(cp)) {
      if (!current.empty()) {
        words.push_back(std::move(current));
        current.clear();
      }
    } else {
      append_utf8(current, cp);
    }
  }
  if (!current.empty()) {
    words.push_back(std::move(current));
  }
  return words;
}

std::string to_lower(std::string_view text) {
  std::u32string cps = to_code_points(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t cp = cps[i];
    // ASCII takes the fast byte path; tagged stray bytes pass through unchanged, so invalid input
    // stays as it was.
    if (cp < 0x80) {
      out += ascii_lower(static_cast<char>(cp));
    } else if (cp & k_raw_byte_tag) {
      append_utf8(out, cp);
    } else if (cp == k_capital_i_dot) {
      // One code point becomes two here, so the output can be longer than the input.
      out += "i\xCC\x87";  // "i" + U+0307
    } else if (cp == k_capital_sigma) {
      append_utf8(out, sigma_is_final(cps, i) ? k_final_sigma : 0x03C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
  }
  return out;
}

// Only A to Z change; every other byte, including each byte of a multibyte sequence, is returned
// as it is.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = ascii_lower(c);
  }
  return out;
}

// Only `text` is folded, so `lower` must already be lower-case ASCII: ("Yes", "yes") matches, but
// ("yes", "Yes") does not.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) {
      return false;
    }
  }
  return true;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  const auto unreserved = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  };
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Works on bytes: a space becomes "%20", UTF-8 "é" becomes two escapes, and "/" stays only
    // when `keep` holds it.
    if (unreserved(byte) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0x0F];
    }
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clips to the text's size, so a prefix longer than the text simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The result can exceed max_bytes by the length of the appended marker.
std::string clip_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return std::string(text);
  }
  // For "abcé" (five bytes) with max_bytes 4, cut starts on the continuation byte 0xA9 and steps
  // back to 3, giving "abc ... [2 more bytes]".
  std::size_t cut = max_bytes;
  // Back to the start of a sequence (continuation bytes are 10xxxxxx); a
  // sequence has at most three of them.
  while (cut > 0 && max_bytes - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + " ... [" + std::to_string(text.size() - cut) +
         " more bytes]";
}

}  // namespace lorvane
