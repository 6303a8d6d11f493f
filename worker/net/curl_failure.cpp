/*
 * Turns one failed libcurl transfer into a sentence. describe_curl_failure picks a wording by the
 * CURLcode, and the helpers above it build the shared pieces: the host:port target, the seconds of
 * a time-out, libcurl's detail text and the socket error. Any code that no switch case returns for
 * goes on to a TLS check and then to a generic sentence, so every code gets some text.
 * describe_read_timeout and describe_invalid_url serve the switch and also callers that detect
 * those failures themselves.
 */
#include "worker/net/curl_failure.hpp"

#include <curl/curl.h>

#include <cstring>
#include <sstream>

namespace lorvane::net {
namespace {

// Milliseconds become decimal seconds through the stream's default formatting: 1500 ms gives "1.5"
// and 30000 ms gives "30".
std::string seconds_text(std::chrono::milliseconds limit) {
  std::ostringstream out;
  out << static_cast<double>(limit.count()) / 1000.0;
  return out.str();
}

std::string where(const CurlRequestContext& context) { return context.host + ":" + context.port; }

// " ({detail})", or nothing when libcurl said nothing more.
std::string detail_suffix(const CurlFailure& failure) {
  return failure.detail.empty() ? std::string() : " (" + failure.detail + ")";
}

// libcurl's detail, else its text for the code.
std::string curl_reason(const CurlFailure& failure) {
  if (!failure.detail.empty()) {
    return failure.detail;
  }
  // When libcurl left its error buffer empty, this falls back to libcurl's fixed text for the
  // code.
  return curl_easy_strerror(static_cast<CURLcode>(failure.code));
}

// The socket error as "[Errno 111] Connection refused", else libcurl's reason.
std::string socket_reason(const CurlFailure& failure) {
  // A recorded errno is preferred to libcurl's text because it names the socket-level cause; 0
  // means no errno was recorded.
  if (failure.os_errno != 0) {
    return "[Errno " + std::to_string(failure.os_errno) + "] " +
           std::strerror(static_cast<int>(failure.os_errno));
  }
  return curl_reason(failure);
}

std::string connect_failure(const CurlFailure& failure, const CurlRequestContext& context) {
  return "Failed to establish a new connection to " + where(context) + ": " +
         socket_reason(failure);
}

// Both host and proxy resolution failures use this wording, and both name the request's own
// host:port as the target.
std::string resolve_failure(const CurlFailure& failure, const CurlRequestContext& context) {
  return "Failed to establish a new connection to " + where(context) +
         ": Name or service not known" + detail_suffix(failure);
}

std::string connect_timeout(const CurlRequestContext& context) {
  return "Connection to " + where(context) +
         " timed out. (connect timeout=" + seconds_text(context.connect_timeout) + ")";
}

std::string broken_connection(const CurlFailure& failure) {
  // CURLE_RECV_ERROR has no case here and takes the default wording, with the socket error when
  // one was recorded.
  switch (failure.code) {
    case CURLE_GOT_NOTHING:
      return "connection error: Connection aborted: Remote end closed connection without "
             "response";
    case CURLE_PARTIAL_FILE:
      return "connection error: Connection broken: the response ended before its full "
             "length" +
             detail_suffix(failure);
    case CURLE_SEND_ERROR:
      return "connection error: Connection aborted while sending the request: " +
             socket_reason(failure);
    default:
      return "connection error: Connection aborted: " + socket_reason(failure);
  }
}

// Checked only after the switch in describe_curl_failure, so it decides the wording only for codes
// the switch did not return for.
bool is_tls_failure(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string describe_curl_failure(const CurlFailure& failure, const CurlRequestContext& context) {
  switch (failure.code) {
    case CURLE_COULDNT_CONNECT:
      return connect_failure(failure, context);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return resolve_failure(failure, context);
    case CURLE_OPERATION_TIMEDOUT:
      // Only the connect phase has a libcurl time-out; data waits are
      // watched by the HTTP layer itself.
      return failure.connected ? describe_read_timeout(context) : connect_timeout(context);
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return broken_connection(failure);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return describe_invalid_url(context.url, curl_reason(failure));
    case CURLE_TOO_MANY_REDIRECTS:
      return "Too many redirects from " + where(context) + detail_suffix(failure);
    case CURLE_OUT_OF_MEMORY:
      // What libcurl reports for a header line over its limit (100 KiB).
      if (failure.connected) {
        return "Response from " + where(context) +
               " has a header line longer than libcurl takes (100 KiB), or memory ran out; the "
               "transfer was "
               "aborted" +
               detail_suffix(failure);
      }
      // Without a connection the header-line reading cannot apply, so the code goes on to the TLS
      // check and the generic sentence.
      break;
    default:
      break;
  }
  if (is_tls_failure(failure.code)) {
    return "TLS failure with " + where(context) + ": " + curl_reason(failure);
  }
  // Any other code gets libcurl's fixed text for it plus the buffer's detail when present, as in
  // "HTTP request to host:80 failed: {text} ({detail})".
  return "HTTP request to " + where(context) +
         " failed: " + curl_easy_strerror(static_cast<CURLcode>(failure.code)) +
         detail_suffix(failure);
}

std::string describe_read_timeout(const CurlRequestContext& context) {
  return "Read timed out from " + where(context) +
         ". (read timeout=" + seconds_text(context.read_timeout) + ")";
}

std::string describe_invalid_url(std::string_view url, std::string_view reason) {
  return "Invalid URL '" + std::string(url) + "': " + std::string(reason);
}

// The limit is printed as a plain byte count, such as 1048576, not in larger units.
std::string describe_too_large(const CurlRequestContext& context, std::size_t limit) {
  return "Response from " + where(context) + " is larger than the limit of " +
         std::to_string(limit) + " bytes; the transfer was aborted";
}

}  // namespace lorvane::net
