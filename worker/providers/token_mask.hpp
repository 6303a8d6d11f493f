// Keeps a secret token out of texts that came from a server: an error body,
// a caption, a transport failure's description.
//
// A server may echo the token back as it received it, JSON-escaped ("\/" for
// "/", "\u00e9" or raw UTF-8 for a letter outside ASCII, either hex case) or
// percent-encoded ("%2F" or "%2f", "/" kept or encoded, a space as "+" or
// "%20"), and JSON-escaped after percent-encoding. `TokenMask` knows every
// such form of its token and `apply(text)` replaces each occurrence of any
// of them by "[token]".
//
// The result never holds a form of the token: when "[token]" itself, or
// "[token]" next to what surrounds it, would make one (tokens such as "t",
// "ok" or "n]"), the occurrences are replaced by "***" (or by another
// character that no form holds) instead. Every call ends in time linear in
// the text's length for a given token; nothing already replaced is searched
// again. An empty token masks nothing.
//
// Immutable once made; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class TokenMask {
 public:
  explicit TokenMask(const std::string& token);

  // `text` with every form of the token replaced.
  [[nodiscard]] std::string apply(std::string_view text) const;

  // The forms searched for, the token itself first (empty for an empty
  // token). For tests.
  [[nodiscard]] const std::vector<std::string>& forms() const { return m_forms; }

 private:
  std::vector<std::string> m_forms;
  std::string m_fallback;  // "***" or the like; empty when no character is free
};

}  // namespace lorvane
