#include "worker/providers/response_body.hpp"

#include <optional>

#include "worker/common/json_reader.hpp"

namespace lorvane {

JsonValue decode_response_body(const std::string& who, const net::HttpResponse& response) {
  try {
    return parse_json(response.body);
  } catch (const JsonParseError& e) {
    if (const std::optional<std::string> redirect = net::describe_redirect(response)) {
      throw JsonParseError(who + " answered " + *redirect + ": " + e.what());
    }
    throw;
  }
}

}  // namespace lorvane
