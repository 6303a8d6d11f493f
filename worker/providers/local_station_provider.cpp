/*
 * Sends each station operation as one JSON POST and turns the reply into a result or an error. The
 * public operations differ only in the argument key and in how they use the decoded response.
 * request() builds the body with the payload from make_image_payload through the caller's
 * PayloadReuse, posts it, and checks transport, status and reported errors in that order. The
 * endpoint is normalised once, in the constructor.
 */
#include "worker/providers/local_station_provider.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/text.hpp"
#include "worker/providers/caption_limit.hpp"
#include "worker/providers/image_payload.hpp"
#include "worker/providers/response_body.hpp"

namespace lorvane {
namespace {

// The response as it appears in "station {op} error: ...": JSON layout, but
// keys and texts written as received, without quotes escaped or characters
// turned into \u escapes, so the station's words stay searchable.
void write_verbatim(const JsonValue& value, std::string& out) {
  // Text is pasted between quotes as received, so a quote or control character inside it is not
  // escaped and the output need not be valid JSON.
  if (value.is_string()) {
    out += '"' + value.as_string() + '"';
    return;
  }
  if (value.is_array()) {
    out += '[';
    const char* separator = "";
    for (const auto& item : value.as_array()) {
      out += separator;
      write_verbatim(item, out);
      separator = ", ";
    }
    out += ']';
    return;
  }
  if (value.is_object()) {
    out += '{';
    const char* separator = "";
    for (const auto& [key, member] : value.as_object()) {
      out += separator;
      // Keys are written unescaped in the same way, in the order as_object() yields them.
      out += '"' + key + "\": ";
      write_verbatim(member, out);
      separator = ", ";
    }
    out += '}';
    return;
  }
  out += to_json_text(value);
}

// Clipped to the error texts' share of a body.
std::string verbatim_text(const JsonValue& value) {
  std::string out;
  write_verbatim(value, out);
  // The whole response is formatted before it is cut to the excerpt size.
  return clip_text(out, net::k_error_body_excerpt_bytes);
}

std::string json_excerpt(const JsonValue& value) {
  return clip_text(to_json_text(value), net::k_error_body_excerpt_bytes);
}

// A reported error: a non-empty "error", or a "status" of "rejected" or
// "timeout". Only objects are tested.
bool reports_error(const JsonValue& response) {
  if (!response.is_object()) {
    return false;
  }
  const JsonValue* error = response.find("error");
  // An "error" member that is_empty_value() accepts does not count, and the status is tested
  // instead.
  if (error != nullptr && !error->is_empty_value()) {
    return true;
  }
  const JsonValue* status = response.find("status");
  // Any other status text, or a status that is not a string, is no error; the match is exact and
  // case-sensitive.
  return status != nullptr && status->is_string() &&
         (status->as_string() == "rejected" || status->as_string() == "timeout");
}

// The text result of caption and query: the first non-empty member of `keys`
// (chosen before trimming), trimmed; the whole response's JSON text when that
// leaves nothing.
std::string text_result(const std::string& op, const JsonValue& response,
                        std::initializer_list<std::string_view> keys) {
  if (!response.is_object()) {
    throw std::runtime_error("station " + op +
                             " response is not an object: " + json_excerpt(response));
  }
  std::string text;
  for (const std::string_view key : keys) {
    const JsonValue* member = response.find(key);
    // A missing or empty member passes to the next key. The first other one ends the search even
    // if trimming empties it: {"caption": "  ", "text": "cat"} yields the whole response's JSON
    // text, not "cat".
    if (member == nullptr || member->is_empty_value()) {
      continue;
    }
    if (!member->is_string()) {
      throw std::runtime_error("station " + op + " response member \"" + std::string(key) +
                               "\" is not text: " + json_excerpt(*member));
    }
    text = trim(member->as_string());
    break;
  }
  return text.empty() ? to_json_text(response) : text;
}

// Every trailing "/", then one trailing "/v1".
std::string normalize_station_endpoint(std::string endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') {
    endpoint.pop_back();
  }
  if (ends_with(endpoint, "/v1")) {
    endpoint.resize(endpoint.size() - 3);
  }
  return endpoint;
}

}  // namespace

LocalStationProvider::LocalStationProvider(const std::string& endpoint,
                                           const SettingsSource& settings, net::HttpOptions http)
    : m_endpoint(normalize_station_endpoint(endpoint)), m_settings(settings), m_http(http) {}

std::string LocalStationProvider::caption(const std::string& image_path, const std::string& length,
                                          PayloadReuse& payloads) {
  // The limit is read before anything is built or sent.
  const std::int64_t limit = max_caption_bytes(m_settings);
  const JsonValue response = request("caption", image_path, "length", length, payloads);
  std::string caption = text_result("caption", response, {"caption", "text"});
  check_caption_length(caption, limit);
  return caption;
}

JsonValue LocalStationProvider::detect(const std::string& image_path, const std::string& obj,
                                       PayloadReuse& payloads) {
  return request("detect", image_path, "object", obj, payloads);
}

JsonValue LocalStationProvider::segment(const std::string& image_path, const std::string& obj,
                                        PayloadReuse& payloads) {
  return request("segment", image_path, "object", obj, payloads);
}

std::string LocalStationProvider::query(const std::string& image_path, const std::string& question,
                                        PayloadReuse& payloads) {
  const JsonValue response = request("query", image_path, "question", question, payloads);
  return text_result("query", response, {"answer", "text", "caption"});
}

std::string LocalStationProvider::model_version() const { return "lorvane_station"; }

JsonValue LocalStationProvider::request(const std::string& op, const std::string& image_path,
                                        const std::string& argument_key,
                                        const std::string& argument, PayloadReuse& payloads) {
  // The payload is built here, before any connection is made, so its failures leave without a
  // request.
  const JsonValue body = JsonValue::object({
      {"stream", false},
      {argument_key, argument},
      {"image_url", make_image_payload(image_path, m_settings, payloads)},
  });
  net::HttpResponse response;
  // Only TransportError is rewrapped with the operation's name; any other exception from http_post
  // passes on as it is.
  try {
    response = net::http_post(m_endpoint + "/v1/" + op, to_json_text(body),
                              {"Content-Type: application/json"}, m_http);
  } catch (const net::TransportError& e) {
    throw ProviderError("station " + op + " request failed: " + e.what());
  }
  // The status is tested before the body is decoded, so an error page that is not JSON reports its
  // status rather than a parse failure.
  if (response.status >= 400) {
    throw ProviderError("station " + op + " failed: " + std::to_string(response.status) + " " +
                        clip_text(response.body_text(), net::k_error_body_excerpt_bytes));
  }
  JsonValue decoded =
      decode_response_body("station " + op, response, "the station at " + m_endpoint + "/v1/" + op);
  // A response with a success status may still report failure in its body.
  if (reports_error(decoded)) {
    throw ProviderError("station " + op + " error: " + verbatim_text(decoded));
  }
  return decoded;
}

}  // namespace lorvane
