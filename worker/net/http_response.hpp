// A complete HTTP response: its status and its body's bytes as received.
//
// `body_text()` and `decode_utf8_lossy(bytes)` read bytes as UTF-8, each
// maximal invalid subsequence replaced by U+FFFD (the usual decoder's
// "replace" behaviour). Pure; never fail; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace lorvane::net {

struct HttpResponse {
  long status = 0;
  std::string body;  // raw bytes

  // The body as text, invalid UTF-8 replaced.
  [[nodiscard]] std::string body_text() const;
};

[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace lorvane::net
