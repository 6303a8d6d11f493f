// Decoding a provider's answer body as JSON, with a failure that says what
// the answer was when it is not JSON because it is a redirect.
//
// `decode_response_body(who, response)` returns parse_json(response.body).
// A body that is not JSON fails with JsonParseError, the decoder's own text,
// except for an answer with a 3xx status (which the worker never follows):
// "{who} answered a redirect ({status}) to {location}, which the worker does
// not follow: {decoder's text}" (net::describe_redirect). Pure; thread-safe.
#pragma once

#include <string>

#include "worker/common/json_value.hpp"
#include "worker/net/http_response.hpp"

namespace lorvane {

[[nodiscard]] JsonValue decode_response_body(const std::string& who, const net::HttpResponse& response);

}  // namespace lorvane
