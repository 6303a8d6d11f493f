// The worker's one HTTP client, over libcurl: a POST that returns the whole
// response (the provider clients) and a GET that streams it to a sink (the
// model download). Every request opens a connection of its own and closes it
// afterwards. Only http:// and https:// URLs are taken; TLS certificates and
// host names are verified. Proxies set in the environment are honoured.
//
// `http_post(url, body, headers, options)` sends `body` (JSON text or raw
// bytes, taken as they are) with the body's length given (never chunked) and
// no "Expect: 100-continue". `headers` are extra header lines "Name: value";
// a line "Name:" with nothing after the colon removes a header libcurl would
// otherwise add (used to send no Content-Type). It returns the status and the
// complete body whatever the status. The body is bounded
// (`HttpOptions::max_body_bytes`, 16 MiB by default, far above any answer of
// a station or endpoint): a response that declares or sends more is cut off
// as soon as that shows, and the request fails with ResponseTooLarge.
//
// `http_get(url, sink, options, headers)` hands the response's headers, body
// and progress to `sink` as they arrive and returns the final status;
// `headers` are extra header lines as for `http_post`.
//
// Redirects are followed only when `HttpOptions::max_redirects` is above 0
// (over http and https only); otherwise a 3xx answer is returned like any
// other status. Time-outs apply separately to opening the connection and to
// each wait for data once it is open; they never bound the whole exchange, so
// a slow server that keeps sending is not cut off.
//
// Failures:
//   - no complete response: TransportError, whose text describes the failure
//     in words a caller can classify by (curl_failure.hpp):
//       a time-out contains "timed out";
//       a connection that could not be opened contains "Failed to establish a
//       new connection", and "Connection refused" when it was refused;
//       a connection broken before the complete response begins
//       "connection error: ";
//       an unusable URL reads "Invalid URL '{url}': ..." and contains none of
//       the phrases above.
//   - a POST's body over its limit: ResponseTooLarge, a TransportError whose
//     text "Response from {host}:{port} is larger than the limit of {n}
//     bytes; the transfer was aborted" contains none of those phrases.
//   - an interrupt requested during the transfer (checked at least once a
//     second): lorvane::Interrupted, at once.
//   - an exception thrown by a sink: that exception, unchanged; the transfer
//     ends there.
//   - libcurl that cannot start: std::runtime_error.
//
// Thread-safety: calls are independent; libcurl is initialised once, on the
// first call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "worker/net/http_response.hpp"

namespace lorvane::net {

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
  // How many redirects are followed; 0 returns a 3xx answer as it is.
  int max_redirects = 0;
  // The User-Agent header; empty sends none.
  std::string user_agent;
  // The most bytes the body of an `http_post` response may have.
  std::size_t max_body_bytes = k_max_response_body_bytes;
};

// A request that produced no complete response. Each caller decides what a
// transport failure means to its own caller.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A response body over the limit: the transfer was given up.
class ResponseTooLarge : public TransportError {
 public:
  using TransportError::TransportError;
};

// Where `http_get` delivers a response. Each call is made on the calling
// thread, in the order the data arrives; a sink may throw to end the
// transfer.
class ResponseSink {
 public:
  ResponseSink() = default;
  ResponseSink(const ResponseSink&) = delete;
  ResponseSink& operator=(const ResponseSink&) = delete;
  virtual ~ResponseSink() = default;

  // One header of a response (of every response on the way when redirects
  // are followed): the name as received, the value without the white space
  // around it.
  virtual void header(std::string_view name, std::string_view value);
  // The next bytes of a response's body.
  virtual void body(std::string_view bytes) = 0;
  // How far the current response's body has come: `received` bytes of
  // `expected` (0 while the length is unknown).
  virtual void progress(std::int64_t received, std::int64_t expected);
};

[[nodiscard]] HttpResponse http_post(const std::string& url, std::string_view body,
                                     const std::vector<std::string>& headers,
                                     const HttpOptions& options = {});

[[nodiscard]] long http_get(const std::string& url, ResponseSink& sink,
                            const HttpOptions& options = {},
                            const std::vector<std::string>& headers = {});

}  // namespace lorvane::net
