// Reading one request of the stand-in station: the operation named by its
// path and the JSON body the worker sends ("stream", the operation's
// argument, "image_url").
//
// `read_station_request(op, body)` returns the argument text and the image's
// bytes. The body must be a JSON object; "image_url" must be a text (see
// data_url.hpp); detect and segment need a text "object", query a text
// "question"; caption's "length" is optional ("normal" when absent). "stream"
// is accepted and ignored: the stand-in always answers in one piece. Any
// other shape throws RequestError naming the problem. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace lorvane::standin {

enum class StationOperation { caption, detect, segment, query };

// "caption", "detect", "segment" or "query".
[[nodiscard]] std::string_view operation_name(StationOperation op);

struct StationRequest {
  std::string argument;  // length, object or question
  std::string image_bytes;
};

[[nodiscard]] StationRequest read_station_request(StationOperation op, std::string_view body);

}  // namespace lorvane::standin
