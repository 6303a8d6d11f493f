// A complete HTTP response: its status and its body's bytes as received.
//
// `body_text()` and `decode_utf8_lossy(bytes)` read bytes as UTF-8, each
// maximal invalid subsequence replaced by U+FFFD (the usual decoder's
// "replace" behaviour). Pure; never fail; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane::net {

struct HttpResponse {
  long status = 0;
  std::string body;  // raw bytes
  // The Location header of the answer, as received; empty when none.
  std::string location;
  // The Retry-After header of the answer, as received (white space around
  // it removed); empty when none.
  std::string retry_after;
  // The Content-Type header of the answer, as received; empty when none.
  std::string content_type;

  // The body as text, invalid UTF-8 replaced.
  [[nodiscard]] std::string body_text() const;
};

[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// For an answer with a 3xx status, which the worker's requests never follow:
// "a redirect ({status}) to {location}, which the worker does not follow"
// ("... a redirect ({status}) with no Location, ..." without one; the
// location clipped to 512 bytes); nullopt for any other status.
[[nodiscard]] std::optional<std::string> describe_redirect(const HttpResponse& response);

}  // namespace lorvane::net
