/*
 * Parses a response body as JSON and, on failure, rethrows a JsonParseError that explains what
 * answered instead.
 */
#include "worker/providers/response_body.hpp"

#include <optional>

#include "worker/common/json_reader.hpp"
#include "worker/common/text.hpp"

namespace lorvane {

JsonValue decode_response_body(const std::string& who, const net::HttpResponse& response,
                               const std::string& address) {
  try {
    return parse_json(response.body);
  } catch (const JsonParseError& e) {
    // A redirect is reported ahead of the `address` case, even when an address is given.
    if (const std::optional<std::string> redirect = net::describe_redirect(response)) {
      throw JsonParseError(who + " answered " + *redirect + ": " + e.what());
    }
    if (address.empty()) {
      // With no address, the decoder's own exception is rethrown unchanged.
      throw;
    }
    // The Content-Type is decoded leniently as UTF-8 and clipped to 100 bytes before it is quoted.
    const std::string type =
        response.content_type.empty()
            ? "with no Content-Type"
            : "with Content-Type " + clip_text(net::decode_utf8_lossy(response.content_type), 100);
    throw JsonParseError(std::string(e.what()) + " (" + address + " answered " +
                         std::to_string(response.status) + " " + type + ", not JSON)");
  }
}

}  // namespace lorvane
