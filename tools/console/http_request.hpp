// One HTTP request as the console's server hands it on, and the answer
// made for it; the reading of a request's target and form fields.
//
// `HttpRequest` holds only what the console looks at: the method, the
// target as sent, its path (percent-decoded, "+" kept) and its query, the
// few headers the guards read, the body (at most the server's bound) and
// the client's address. `HttpResponse` is a status, a content type, a
// body (shared, so a cached picture is sent without a copy), headers, and
// the moment before which it must not be sent (a failed sign-in's delay).
//
// `query_value(request, name)`: a query parameter as a browser's GET form
// sends it ("+" for a space), white space around it dropped; nothing when
// absent or blank. `page_number(request)`: the "page" parameter, 0 when
// absent or not a number of at most six digits.
//
// `longest_field(text)` is the length of the longest name or value
// (decoded) of a form-encoded text; the server refuses a request whose
// query or body holds one longer than k_max_field_chars, so no parser
// behind it sees an unbounded value. Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane::console {

// The longest form or query value the console reads: room for a token,
// a search, a time or a reason filter.
inline constexpr std::size_t k_max_field_chars = 2048;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: the path and, after "?", the query
  std::string path;    // percent-decoded
  std::string query;   // as sent, without the "?"
  std::string host;    // the Host header, "" when absent
  std::optional<std::string> origin;
  std::string cookie;
  std::string authorization;
  std::string body;
  std::string client;  // the client's IP address
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::shared_ptr<const std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Not sent before this moment (steady clock); the epoch means at once.
  std::chrono::steady_clock::time_point not_before{};

  void set_content(std::string text, std::string type);
  // Replaces any header of that name (names compare ignoring ASCII case).
  void set_header(const std::string& name, std::string value);
  [[nodiscard]] bool has_header(std::string_view name) const;
};

// The path part of `target`, percent-decoded.
[[nodiscard]] std::string target_path(std::string_view target);
[[nodiscard]] std::optional<std::string> query_value(const HttpRequest& request, const char* name);
[[nodiscard]] std::int64_t page_number(const HttpRequest& request);
[[nodiscard]] std::size_t longest_field(std::string_view form_text);

}  // namespace lorvane::console
