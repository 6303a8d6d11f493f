#include "worker/providers/token_mask.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "worker/common/text.hpp"

namespace lorvane {

namespace {

constexpr std::string_view k_mask = "[token]";
// Characters for the mask when "[token]" would not do; the first that the
// token does not hold is taken. None of them takes part in an escape.
constexpr std::string_view k_fallback_characters = "*#~!^|@=?$";

// One decoded byte and the bytes of the text it came from: [from, to).
struct Piece {
  unsigned char byte = 0;
  std::size_t from = 0;
  std::size_t to = 0;
};

// The text as it is.
class Raw {
 public:
  explicit Raw(std::string_view text) : m_text(text) {}
  bool next(Piece& out) {
    if (m_at >= m_text.size()) {
      return false;
    }
    out = {static_cast<unsigned char>(m_text[m_at]), m_at, m_at + 1};
    ++m_at;
    return true;
  }

 private:
  std::string_view m_text;
  std::size_t m_at = 0;
};

// The next few pieces of a stream, looked at before they are taken.
template <class Stream>
class Lookahead {
 public:
  explicit Lookahead(Stream& in) : m_in(in) {}
  // The piece `k` places ahead; nullptr past the end.
  const Piece* peek(std::size_t k) {
    while (m_count <= k) {
      Piece p;
      if (!m_in.next(p)) {
        return nullptr;
      }
      m_ring[(m_first + m_count) % m_ring.size()] = p;
      ++m_count;
    }
    return &m_ring[(m_first + k) % m_ring.size()];
  }
  void drop(std::size_t k) {
    m_first = (m_first + k) % m_ring.size();
    m_count -= k;
  }

 private:
  Stream& m_in;
  std::array<Piece, 16> m_ring{};  // the longest escape looked at is 12 bytes
  std::size_t m_first = 0;
  std::size_t m_count = 0;
};

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The value of `digits` hex digits starting `at` places ahead.
template <class Stream>
std::optional<unsigned> hex_ahead(Lookahead<Stream>& ahead, std::size_t at, std::size_t digits) {
  unsigned value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const Piece* p = ahead.peek(at + i);
    const int v = p == nullptr ? -1 : hex_value(p->byte);
    if (v < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned>(v);
  }
  return value;
}

// JSON string escapes decoded; every other byte as it is, and so a
// backslash that starts no escape (or a lone surrogate's).
template <class Stream>
class JsonDecoded {
 public:
  explicit JsonDecoded(Stream& in) : m_ahead(in) {}
  bool next(Piece& out) {
    if (m_out_at < m_out.size()) {
      out = m_out[m_out_at++];
      return true;
    }
    const Piece* first = m_ahead.peek(0);
    if (first == nullptr) {
      return false;
    }
    out = *first;
    if (out.byte == '\\') {
      if (const Piece* second = m_ahead.peek(1)) {
        if (const char plain = unescaped(second->byte)) {
          out = {static_cast<unsigned char>(plain), out.from, second->to};
          m_ahead.drop(2);
          return true;
        }
        if (second->byte == 'u' && decode_u(out.from)) {
          out = m_out[m_out_at++];
          return true;
        }
      }
    }
    m_ahead.drop(1);
    return true;
  }

 private:
  static char unescaped(unsigned char c) {
    switch (c) {
      case '"':
        return '"';
      case '\\':
        return '\\';
      case '/':
        return '/';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        return 0;
    }
  }

  // "\uXXXX" (or a surrogate pair of them) ahead: its character's UTF-8
  // bytes in m_out, each from the whole escape.
  bool decode_u(std::size_t from) {
    const std::optional<unsigned> unit = hex_ahead(m_ahead, 2, 4);
    if (!unit) {
      return false;
    }
    char32_t cp = *unit;
    std::size_t used = 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const Piece* slash = m_ahead.peek(6);
      const Piece* u = m_ahead.peek(7);
      const std::optional<unsigned> low =
          slash != nullptr && slash->byte == '\\' && u != nullptr && u->byte == 'u'
              ? hex_ahead(m_ahead, 8, 4)
              : std::nullopt;
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        return false;
      }
      cp = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
      used = 12;
    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      return false;
    }
    const std::size_t to = m_ahead.peek(used - 1)->to;
    std::string bytes;
    append_utf8(bytes, cp);
    m_out.clear();
    m_out_at = 0;
    for (const char b : bytes) {
      m_out.push_back({static_cast<unsigned char>(b), from, to});
    }
    m_ahead.drop(used);
    return true;
  }

  Lookahead<Stream> m_ahead;
  std::vector<Piece> m_out;
  std::size_t m_out_at = 0;
};

// "%XX" decoded; every other byte as it is.
template <class Stream>
class PercentDecoded {
 public:
  explicit PercentDecoded(Stream& in) : m_ahead(in) {}
  bool next(Piece& out) {
    const Piece* first = m_ahead.peek(0);
    if (first == nullptr) {
      return false;
    }
    out = *first;
    if (out.byte == '%') {
      if (const std::optional<unsigned> value = hex_ahead(m_ahead, 1, 2)) {
        out = {static_cast<unsigned char>(*value), out.from, m_ahead.peek(2)->to};
        m_ahead.drop(3);
        return true;
      }
    }
    m_ahead.drop(1);
    return true;
  }

 private:
  Lookahead<Stream> m_ahead;
};

unsigned char as_spaced(unsigned char byte) { return byte == '+' ? ' ' : byte; }

TokenMask::Pattern pattern_of(std::string bytes) {
  TokenMask::Pattern p;
  p.fallback.assign(bytes.size(), 0);
  for (std::size_t i = 1, k = 0; i < bytes.size(); ++i) {
    while (k > 0 && bytes[i] != bytes[k]) {
      k = p.fallback[k - 1];
    }
    if (bytes[i] == bytes[k]) {
      ++k;
    }
    p.fallback[i] = k;
  }
  p.bytes = std::move(bytes);
  return p;
}

// Every occurrence of the pattern in the stream, left to right without
// overlapping one another, as spans of the text. Keeps where the last
// bytes came from in a ring of the pattern's size.
template <class Stream>
void find_in(Stream& stream, const TokenMask::Pattern& pattern, bool spaced,
             std::vector<std::pair<std::size_t, std::size_t>>& found) {
  const std::size_t size = pattern.bytes.size();
  std::vector<std::size_t> starts(size);
  std::size_t matched = 0;
  std::size_t seen = 0;
  Piece piece;
  while (stream.next(piece)) {
    starts[seen++ % size] = piece.from;
    const unsigned char byte = spaced ? as_spaced(piece.byte) : piece.byte;
    while (matched > 0 && static_cast<unsigned char>(pattern.bytes[matched]) != byte) {
      matched = pattern.fallback[matched - 1];
    }
    if (static_cast<unsigned char>(pattern.bytes[matched]) == byte) {
      ++matched;
    }
    if (matched == size) {
      found.emplace_back(starts[(seen - size) % size], piece.to);
      matched = 0;
    }
  }
}

std::string fallback_mask(const std::string& token) {
  for (const char c : k_fallback_characters) {
    if (token.find(c) == std::string::npos) {
      return std::string(3, c);
    }
  }
  return "";
}

std::string replaced(std::string_view text,
                     const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                     std::string_view mask) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept_from = 0;
  for (const auto& span : spans) {
    out.append(text.substr(kept_from, span.first - kept_from));
    out.append(mask);
    kept_from = span.second;
  }
  out.append(text.substr(kept_from));
  return out;
}

std::string spaced_text(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(as_spaced(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

TokenMask::TokenMask(const std::string& token)
    : m_plain(pattern_of(token)),
      m_spaced(pattern_of(spaced_text(token))),
      m_fallback(fallback_mask(token)) {}

// The spans of every occurrence in every decoded stream, merged where they
// overlap.
std::vector<TokenMask::Span> TokenMask::occurrences(std::string_view text) const {
  std::vector<Span> found;
  // The text as it is, by the library's search.
  const std::string& token = m_plain.bytes;
  for (std::size_t from = 0; from + token.size() <= text.size();) {
    const void* hit = ::memmem(text.data() + from, text.size() - from, token.data(), token.size());
    if (hit == nullptr) {
      break;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    found.emplace_back(at, at + token.size());
    from = at + token.size();
  }
  // A decoding that changes nothing finds nothing more: a JSON escape needs
  // a backslash, a percent escape a "%", a space written as "+" a "+".
  const bool backslash = text.find('\\') != std::string_view::npos;
  const bool percent = text.find('%') != std::string_view::npos;
  if (backslash) {
    Raw raw(text);
    JsonDecoded json(raw);
    find_in(json, m_plain, false, found);
  }
  if (percent || text.find('+') != std::string_view::npos) {
    Raw raw(text);
    PercentDecoded decoded(raw);
    find_in(decoded, m_spaced, true, found);
  }
  if (backslash) {
    Raw raw(text);
    JsonDecoded json(raw);
    PercentDecoded decoded(json);
    find_in(decoded, m_spaced, true, found);
  }
  if (percent) {
    Raw raw(text);
    PercentDecoded decoded(raw);
    JsonDecoded json(decoded);
    find_in(json, m_spaced, true, found);
  }
  std::sort(found.begin(), found.end());
  std::vector<Span> merged;
  for (const Span& span : found) {
    if (!merged.empty() && span.first < merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

std::string TokenMask::apply(std::string_view text) const {
  if (m_plain.bytes.empty()) {
    return std::string(text);
  }
  const std::vector<Span> spans = occurrences(text);
  if (spans.empty()) {
    return std::string(text);
  }
  std::string out = replaced(text, spans, k_mask);
  if (occurrences(out).empty()) {
    return out;
  }
  // "[token]" holds the token, or makes it with its neighbours. A mask of a
  // character that the token does not hold and no escape uses takes part in
  // no occurrence.
  if (!m_fallback.empty()) {
    out = replaced(text, spans, m_fallback);
    if (occurrences(out).empty()) {
      return out;
    }
  }
  // Occurrences that remain, or a token holding every fallback character:
  // the occurrences are dropped until none is left; each round makes the
  // text shorter.
  out = replaced(text, spans, "");
  for (std::vector<Span> left = occurrences(out); !left.empty(); left = occurrences(out)) {
    out = replaced(out, left, "");
  }
  return out;
}

}  // namespace lorvane
