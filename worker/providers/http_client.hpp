// The HTTP layer of the provider clients: one POST over libcurl.
//
// `http_post(url, body, headers, options)` sends `body` (JSON text or raw
// bytes, taken as they are) to `url` over a connection of its own that is
// closed afterwards, with the body's length given (never chunked) and no
// "Expect: 100-continue". `headers` are extra header lines "Name: value"; a
// line "Name:" with nothing after the colon removes a header libcurl would
// otherwise add (used to send no Content-Type). Only http:// and https://
// URLs are taken; TLS certificates and host names are verified. Redirects are
// not followed: a 3xx answer is returned like any other status. Proxies set
// in the environment are honoured.
//
// Time-outs (`HttpOptions`, 180 s each by default) apply separately to opening
// the connection and to each wait for data once it is open; they never bound
// the whole exchange, so a slow station that keeps sending is not cut off.
//
// The body is bounded (`HttpOptions::max_body_bytes`, 16 MiB by default, far
// above any real answer): a response that declares or sends more is cut off
// as soon as that shows, and the request fails with ResponseTooLarge, whose
// text "Response from {host}:{port} is larger than the limit of {n} bytes;
// the transfer was aborted" reads as no transient failure.
//
// Returns the status and the complete body whatever the status. Throws
// TransportError when no complete response arrives; its text describes the
// failure in words the worker loop classifies by:
//   - a time-out contains "timed out";
//   - a connection that could not be opened contains "Failed to establish a
//     new connection", and "Connection refused" when it was refused;
//   - a connection broken before the complete response begins
//     "connection error: ";
//   - an unusable URL reads "Invalid URL '{url}': ..." and contains none of
//     the transient phrases.
// Throws lorvane::Interrupted when an interrupt is requested during the
// transfer (checked at least once a second).
//
// Thread-safety: calls are independent; libcurl is initialised once, on the
// first call.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// 16 MiB: no station or endpoint answer comes near it.
inline constexpr std::size_t k_max_response_body_bytes = std::size_t{16} << 20;
// How much of a response body an error text carries (clip_text).
inline constexpr std::size_t k_error_body_excerpt_bytes = 4096;

struct HttpOptions {
  // Limit on opening the connection (TLS handshake included).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(180)};
  // Limit on each wait for data once the connection is open: the request is
  // given up when nothing at all moves for this long.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(180)};
  // The most bytes a response body may have.
  std::size_t max_body_bytes = k_max_response_body_bytes;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // raw bytes

  // The body as text: its bytes read as UTF-8, every invalid sequence
  // replaced by U+FFFD.
  [[nodiscard]] std::string body_text() const;
};

// A request that produced no complete response. Not a ProviderError: each
// client decides what a transport failure means to its caller.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A response body over the limit: the transfer was given up.
class ResponseTooLarge : public TransportError {
 public:
  using TransportError::TransportError;
};

[[nodiscard]] HttpResponse http_post(const std::string& url, std::string_view body,
                                     const std::vector<std::string>& headers,
                                     const HttpOptions& options = {});

// Reads `bytes` as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the usual decoder's "replace" behaviour).
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace lorvane
