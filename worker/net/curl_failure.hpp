// Descriptions of failed HTTP requests, worded so that a caller can tell a
// passing failure (no connection, a time-out, a broken exchange) from a
// lasting one (an unusable URL, a TLS failure) by the phrases below. The one
// place where libcurl's result codes become text.
//
// Every function returns the description only; the HTTP client wraps it in a
// TransportError. Pure functions of their arguments; thread-safe.
//
//   connection refused / unreachable / unresolvable
//       "Failed to establish a new connection to {host}:{port}: ..."
//       (a refusal carries "[Errno 111] Connection refused")
//   time-out while connecting
//       "Connection to {host}:{port} timed out. (connect timeout={s})"
//   time-out waiting for data
//       "Read timed out from {host}:{port}. (read timeout={s})"
//   connection closed or broken before the complete response
//       "connection error: ..."
//   unusable URL
//       "Invalid URL '{url}': {reason}" (no transient phrase)
//   a header line over libcurl's limit (libcurl says "Out of memory")
//       "Response from {host}:{port} has a header line longer than libcurl
//       takes (100 KiB), or memory ran out; the transfer was aborted" (no
//       transient phrase)
//   response body over the limit
//       "Response from {host}:{port} is larger than the limit of {n} bytes;
//       the transfer was aborted" (no transient phrase)
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace lorvane::net {

// Where the request was going, for the descriptions.
struct CurlRequestContext {
  std::string url;
  std::string host;
  std::string port;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds read_timeout;
};

// What libcurl reported about one failed transfer.
struct CurlFailure {
  int code = 0;            // the CURLcode
  std::string detail;      // libcurl's error buffer; may be empty
  long os_errno = 0;       // the last socket error, 0 when none
  bool connected = false;  // whether the connection had been opened
};

[[nodiscard]] std::string describe_curl_failure(const CurlFailure& failure,
                                                const CurlRequestContext& context);
[[nodiscard]] std::string describe_read_timeout(const CurlRequestContext& context);
[[nodiscard]] std::string describe_invalid_url(std::string_view url, std::string_view reason);
[[nodiscard]] std::string describe_too_large(const CurlRequestContext& context, std::size_t limit);

}  // namespace lorvane::net
