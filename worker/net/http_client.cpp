#include "worker/net/http_client.hpp"

#include <curl/curl.h>

#include <exception>
#include <mutex>

#include "worker/common/interrupt.hpp"
#include "worker/common/text.hpp"
#include "worker/net/curl_failure.hpp"
#include "worker/net/curl_handles.hpp"

namespace lorvane::net {
namespace {

using Clock = std::chrono::steady_clock;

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
    const bool no_scheme = url.find("://") == std::string::npos;
    throw TransportError(
        describe_invalid_url(url, no_scheme ? "No scheme supplied" : curl_url_strerror(rc)));
  }
  const std::string scheme = url_part(parsed, CURLUPART_SCHEME, 0);
  if (scheme != "http" && scheme != "https") {
    throw TransportError(describe_invalid_url(url, "unsupported scheme '" + scheme + "'"));
  }
  return CurlRequestContext{url, url_part(parsed, CURLUPART_HOST, 0),
                            url_part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT),
                            options.connect_timeout, options.read_timeout};
}

// What the callbacks of one transfer share.
struct Transfer {
  Transfer(ResponseSink& to, std::chrono::milliseconds limit, std::size_t body_limit)
      : sink(to), read_timeout(limit), max_body_bytes(body_limit) {}

  ResponseSink& sink;
  std::chrono::milliseconds read_timeout;
  // 0: no limit.
  std::size_t max_body_bytes;
  std::size_t body_bytes = 0;
  bool too_large = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool connected = false;
  bool stalled = false;
  bool interrupted = false;
  std::exception_ptr sink_failure;  // what the sink threw, for the caller
};

// Runs one call of the sink; an exception it throws is kept for the caller,
// since it cannot pass through libcurl. False when it threw.
template <typename Call>
bool deliver(Transfer& transfer, Call call) noexcept {
  try {
    call();
    return true;
  } catch (...) {
    transfer.sink_failure = std::current_exception();
    return false;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.max_body_bytes != 0 && bytes > transfer.max_body_bytes - transfer.body_bytes) {
    // Returning less than given ends the transfer.
    transfer.too_large = true;
    return 0;
  }
  transfer.body_bytes += bytes;
  transfer.last_activity = Clock::now();
  const bool taken = deliver(transfer, [&] { transfer.sink.body(std::string_view(data, bytes)); });
  return taken ? bytes : 0;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Called for each header line of each response, the status line and the
// blank line that ends the headers included; those two have no colon.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return bytes;
  }
  const bool taken = deliver(transfer, [&] {
    transfer.sink.header(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  });
  return taken ? bytes : 0;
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
// or when nothing has moved for the data-wait limit, and reports progress.
int on_progress(void* user, curl_off_t down_total, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (interrupt_requested()) {
    transfer.interrupted = true;
    return 1;
  }
  const auto now = Clock::now();
  if (down != transfer.last_down || up != transfer.last_up) {
    transfer.last_down = down;
    transfer.last_up = up;
    transfer.last_activity = now;
  }
  if (transfer.connected && now - transfer.last_activity >= transfer.read_timeout) {
    transfer.stalled = true;
    return 1;
  }
  const bool taken = deliver(transfer, [&] {
    transfer.sink.progress(static_cast<std::int64_t>(down), static_cast<std::int64_t>(down_total));
  });
  return taken ? 0 : 1;
}

void set_transfer_options(CURL* curl, const CurlUrl& url, const HttpOptions& options) {
  curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (options.max_redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (!options.user_agent.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
}

void set_callbacks(CURL* curl, Transfer& transfer, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

[[noreturn]] void throw_failure(CURL* curl, CURLcode rc, const Transfer& transfer,
                                const char* error_buffer, const CurlRequestContext& context) {
  if (transfer.interrupted) {
    throw Interrupted{interrupt_signal()};
  }
  if (transfer.stalled) {
    throw TransportError(describe_read_timeout(context));
  }
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    throw ResponseTooLarge(describe_too_large(context, transfer.max_body_bytes));
  }
  CurlFailure failure;
  failure.code = rc;
  failure.detail = error_buffer;
  failure.connected = transfer.connected;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &failure.os_errno);
  throw TransportError(describe_curl_failure(failure, context));
}

// One request on a handle of its own: `set_request` adds what the method
// needs to the handle. A body over `max_body_bytes` (0: no limit) ends the
// transfer. Returns the final status.
template <typename SetRequest>
long perform(const std::string& url, ResponseSink& sink, const HttpOptions& options,
             std::size_t max_body_bytes, SetRequest set_request) {
  init_curl_once();
  const CurlUrl parsed;
  const CurlRequestContext context = parse_target(parsed, url, options);
  const CurlEasy easy;
  CURL* curl = easy.get();
  Transfer transfer(sink, options.read_timeout, max_body_bytes);
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_transfer_options(curl, parsed, options);
  set_callbacks(curl, transfer, error_buffer);
  if (max_body_bytes != 0) {
    // A declared length over the limit ends the transfer before the body.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes));
  }
  set_request(curl);

  const CURLcode rc = curl_easy_perform(curl);
  if (transfer.sink_failure) {
    std::rethrow_exception(transfer.sink_failure);
  }
  if (rc != CURLE_OK) {
    throw_failure(curl, rc, transfer, error_buffer, context);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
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

// Keeps the whole body, and the Location, Retry-After and Content-Type headers.
class BodyCollector final : public ResponseSink {
 public:
  void header(std::string_view name, std::string_view value) override {
    if (name.size() == 8 && to_lower(std::string(name)) == "location") {
      m_location = std::string(value);
    } else if (name.size() == 11 && to_lower(std::string(name)) == "retry-after") {
      m_retry_after = std::string(value.substr(0, k_max_retry_after_chars));
    } else if (name.size() == 12 && to_lower(std::string(name)) == "content-type") {
      m_content_type = std::string(value);
    }
  }
  void body(std::string_view bytes) override { m_body.append(bytes); }
  std::string take() { return std::move(m_body); }
  std::string take_location() { return std::move(m_location); }
  std::string take_retry_after() { return std::move(m_retry_after); }
  std::string take_content_type() { return std::move(m_content_type); }

 private:
  // A date is 29 characters; nothing longer is worth keeping.
  static constexpr std::size_t k_max_retry_after_chars = 64;
  std::string m_body;
  std::string m_location;
  std::string m_retry_after;
  std::string m_content_type;
};

}  // namespace

void ResponseSink::header(std::string_view, std::string_view) {}

void ResponseSink::progress(std::int64_t, std::int64_t) {}

HttpResponse http_post(const std::string& url, std::string_view body,
                       const std::vector<std::string>& headers, const HttpOptions& options) {
  const CurlHeaderList header_lines = header_list(headers);
  BodyCollector collector;
  HttpResponse response;
  response.status = perform(url, collector, options, options.max_body_bytes, [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // An empty body still needs a pointer, or libcurl would read from stdin.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_lines.get());
  });
  response.body = collector.take();
  response.location = collector.take_location();
  response.retry_after = collector.take_retry_after();
  response.content_type = collector.take_content_type();
  return response;
}

long http_get(const std::string& url, ResponseSink& sink, const HttpOptions& options,
              const std::vector<std::string>& headers) {
  const CurlHeaderList header_lines = header_list(headers);
  return perform(url, sink, options, 0, [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_lines.get());
  });
}

}  // namespace lorvane::net
