/*
 * Performs one HTTP POST with libcurl and maps each way it can fail to a typed exception.
 * parse_target checks the URL and records the host and port used in error texts. A Transfer shared
 * by the body, pre-request and progress callbacks collects the body and notes a stall, an
 * interrupt or an oversized body. After curl_easy_perform, throw_failure turns those notes, or the
 * curl code, into the exception. The UTF-8 helpers read response bytes as text with replacement.
 */
#include "worker/providers/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "worker/common/interrupt.hpp"
#include "worker/providers/curl_failure.hpp"
#include "worker/providers/curl_handles.hpp"

namespace lorvane {
namespace {

using Clock = std::chrono::steady_clock;

// If initialisation throws, std::call_once leaves the flag unset, so the next request tries again.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("cannot initialise libcurl");
    }
  });
}

std::string url_part(const CurlUrl& url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK || text == nullptr) {
    return {};
  }
  std::string value(text);
  curl_free(text);
  return value;
}

// Parses `url` into `parsed`; only http and https are taken.
CurlRequestContext parse_target(const CurlUrl& parsed, const std::string& url,
                                const HttpOptions& options) {
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    // A URL with no "://" gets the plain reason "No scheme supplied" instead of libcurl's own
    // wording.
    const bool no_scheme = url.find("://") == std::string::npos;
    throw TransportError(
        describe_invalid_url(url, no_scheme ? "No scheme supplied" : curl_url_strerror(rc)));
  }
  const std::string scheme = url_part(parsed, CURLUPART_SCHEME, 0);
  if (scheme != "http" && scheme != "https") {
    throw TransportError(describe_invalid_url(url, "unsupported scheme '" + scheme + "'"));
  }
  // The context carries what the error texts quote: the URL, host, port and both time-outs.
  return CurlRequestContext{url, url_part(parsed, CURLUPART_HOST, 0),
                            url_part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT),
                            options.connect_timeout, options.read_timeout};
}

// What the callbacks of one transfer share.
struct Transfer {
  explicit Transfer(const HttpOptions& options)
      : read_timeout(options.read_timeout), max_body_bytes(options.max_body_bytes) {}

  std::string body;
  std::chrono::milliseconds read_timeout;
  std::size_t max_body_bytes;
  bool too_large = false;
  // last_activity starts at construction, but the stall check ignores it until on_connected resets
  // it.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool connected = false;
  bool stalled = false;
  bool interrupted = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // body.size() never exceeds max_body_bytes, because no chunk that would pass the limit is
  // appended, so this subtraction cannot wrap. With 10 bytes of room left, a 16-byte chunk is
  // refused.
  if (size * count > transfer.max_body_bytes - transfer.body.size()) {
    // Returning less than given ends the transfer.
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, size * count);
  transfer.last_activity = Clock::now();
  return size * count;
}

// Called once the connection is open, before the request goes out: from here
// on, the data-wait limit applies.
int on_connected(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.connected = true;
  transfer.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Called by libcurl at least once a second: ends the transfer on an interrupt
// or when nothing has moved for the data-wait limit.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (interrupt_requested()) {
    transfer.interrupted = true;
    return 1;
  }
  const auto now = Clock::now();
  // A change in either byte count counts as activity, so an upload that is still going out keeps
  // the request alive.
  if (down != transfer.last_down || up != transfer.last_up) {
    transfer.last_down = down;
    transfer.last_up = up;
    transfer.last_activity = now;
  }
  // Before the connection opens, only the connect limit applies. A nonzero return makes libcurl
  // abort, and the stalled flag tells throw_failure why.
  if (transfer.connected && now - transfer.last_activity >= transfer.read_timeout) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

CurlHeaderList header_list(const std::vector<std::string>& headers) {
  CurlHeaderList list;
  for (const auto& line : headers) {
    list.append(line);
  }
  // The body goes out with the request at once, never after a 100 Continue.
  list.append("Expect:");
  return list;
}

void set_transfer_options(CURL* curl, const CurlUrl& url, std::string_view body,
                          const CurlHeaderList& headers, const HttpOptions& options) {
  // The parsed handle is passed instead of the URL text, so libcurl sends to exactly what
  // parse_target checked. The handle must outlive the transfer.
  curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // No signals are used for time-outs, which matters when several threads run requests at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // An empty body still needs a pointer, or libcurl would read from stdin.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  // With an explicit size, the body may be empty or contain zero bytes and is never read up to a
  // terminator. libcurl does not copy it, so it must stay alive through curl_easy_perform.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // Each request opens a new connection and closes it afterwards, so no connection state carries
  // between calls.
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  // A declared length over the limit ends the transfer before the body.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
}

void set_callbacks(CURL* curl, Transfer& transfer, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  // Progress reporting must be switched on, or on_progress, which holds the interrupt and stall
  // checks, is never called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

[[noreturn]] void throw_failure(CURL* curl, CURLcode rc, const Transfer& transfer,
                                const char* error_buffer, const CurlRequestContext& context) {
  // The flags are checked before the curl code because an abort from a callback surfaces only as a
  // generic code. An interrupt outranks every other cause.
  if (transfer.interrupted) {
    throw Interrupted{interrupt_signal()};
  }
  if (transfer.stalled) {
    throw TransportError(describe_read_timeout(context));
  }
  // too_large covers a body that outgrew the limit while arriving; CURLE_FILESIZE_EXCEEDED covers
  // a declared length that was already over it.
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    throw ResponseTooLarge(describe_too_large(context, transfer.max_body_bytes));
  }
  CurlFailure failure;
  failure.code = rc;
  failure.detail = error_buffer;
  failure.connected = transfer.connected;
  // The OS error number goes along with the curl code, libcurl's message and whether the
  // connection had opened.
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &failure.os_errno);
  throw TransportError(describe_curl_failure(failure, context));
}

// Appends U+FFFD.
void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// The number of bytes of the well-formed UTF-8 sequence at `pos`, or 0 when
// none starts there; `prefix` receives the length of the longest valid start
// (at least 1), which is replaced as one unit.
std::size_t utf8_sequence(std::string_view bytes, std::size_t pos, std::size_t& prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  prefix = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Lead bytes 0xC0, 0xC1 and 0xF5 upward never start a valid sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) {
      return 0;
    }
    const unsigned char next = byte(pos + i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) {
      return 0;
    }
    // prefix grows only while continuation bytes stay in range, so F0 90 41 replaces F0 90 as one
    // unit and then keeps 41.
    prefix = i + 1;
  }
  return length;
}

}  // namespace

HttpResponse http_post(const std::string& url, std::string_view body,
                       const std::vector<std::string>& headers, const HttpOptions& options) {
  init_curl_once();
  const CurlUrl parsed;
  const CurlRequestContext context = parse_target(parsed, url, options);
  const CurlEasy easy;
  const CurlHeaderList header_lines = header_list(headers);
  CURL* curl = easy.get();
  Transfer transfer(options);
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_transfer_options(curl, parsed, body, header_lines, options);
  set_callbacks(curl, transfer, error_buffer);

  // This call blocks until the exchange ends, and every callback runs on this thread.
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    throw_failure(curl, rc, transfer, error_buffer, context);
  }
  HttpResponse response;
  // This is reached for every completed exchange whatever its status, so a 404 or a 500 comes back
  // with its body.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

std::string HttpResponse::body_text() const { return decode_utf8_lossy(body); }

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Reserving the input size is enough for valid text. A lone invalid byte becomes three bytes, so
  // invalid input may cause reallocation.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t prefix = 1;
    const std::size_t length = utf8_sequence(bytes, pos, prefix);
    if (length == 0) {
      append_replacement(out);
      pos += prefix;
      continue;
    }
    out.append(bytes.substr(pos, length));
    pos += length;
  }
  return out;
}

}  // namespace lorvane
