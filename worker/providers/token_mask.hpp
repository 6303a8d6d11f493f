// Keeps a secret token out of texts that came from a server: an error body,
// a caption, a transport failure's description.
//
// A server may echo the token back as it received it, or with any of its
// characters JSON-escaped ("\/" for "/", "\u0068" for "h" or "\u00e9" for a
// letter, either hex case, a pair of surrogate escapes for a character
// beyond them) or percent-encoded ("%2F" or "%2f", a space as "+" or "%20"),
// each character its own way, and percent-encoded then JSON-escaped
// ("\u0025" for "%") or JSON-escaped then percent-encoded. `apply(text)`
// replaces each occurrence of the token in any such mix by "[token]".
//
// It reads the text once as it is, and once for each way of decoding it
// that can change it (JSON escapes when it holds a backslash; percent
// escapes when it holds a "%" or a "+"; both, in either order), each a
// stream that keeps the first and last byte of the text each decoded byte
// came from, and looks for the token in each stream as it goes (a prefix
// table, so every byte is looked at a bounded number of times and the
// memory is the token's size): the whole call is linear in the text's
// length, however the token and text look. Where percent escapes are decoded a space and a "+"
// count as the same character (a form encoder writes a space as "+"), so a text that differs from
// the token only there is masked too. A token with bytes that are no UTF-8, each escaped on its own
// as "\u00XX", is not recognised in that form.
//
// The result never holds the token in any of those forms: when "[token]"
// itself, or "[token]" next to what surrounds it, would make one (tokens
// such as "t", "ok" or "n]"), the occurrences are replaced by "***" (or by
// another character that the token does not hold) instead; and when the
// token holds every such character, the occurrences are dropped until none
// is left. An empty token masks nothing.
//
// Immutable once made; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

class TokenMask {
 public:
  explicit TokenMask(const std::string& token);

  // `text` with every occurrence of the token, in any form, replaced.
  [[nodiscard]] std::string apply(std::string_view text) const;

  // The token as a decoded stream is compared with (as it is, or with each
  // "+" read as a space) and its prefix table.
  struct Pattern {
    std::string bytes;
    std::vector<std::size_t> fallback;  // the prefix table
  };

 private:
  using Span = std::pair<std::size_t, std::size_t>;  // [first, last) in the text
  [[nodiscard]] std::vector<Span> occurrences(std::string_view text) const;

  Pattern m_plain;
  Pattern m_spaced;
  std::string m_fallback;  // "***" or the like; empty when no character is free
};

}  // namespace lorvane
