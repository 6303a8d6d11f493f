// Decoding a provider's answer body as JSON, with a failure that says what
// the answer was when it is not JSON.
//
// `decode_response_body(who, response, address)` returns
// parse_json(response.body). A body that is not JSON fails with
// JsonParseError, the decoder's own text, except for an answer with a 3xx
// status (which the worker never follows): "{who} answered a redirect
// ({status}) to {location}, which the worker does not follow: {decoder's
// text}" (net::describe_redirect). When `address` is given, any other body
// that is not JSON fails with the decoder's text followed by what answered:
// "{decoder's text} ({address} answered {status} with Content-Type {type},
// not JSON)" ("with no Content-Type" when the answer had none; the type
// clipped to 100 bytes), so that a web page on the station's port names
// itself. Pure; thread-safe.
#pragma once

#include <string>

#include "worker/common/json_value.hpp"
#include "worker/net/http_response.hpp"

namespace lorvane {

[[nodiscard]] JsonValue decode_response_body(const std::string& who,
                                             const net::HttpResponse& response,
                                             const std::string& address = "");

}  // namespace lorvane
