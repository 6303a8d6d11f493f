/*
 * Turns one station request body into the operation's argument text and the decoded image bytes.
 * parse_body reads the JSON and turns a parse failure into RequestError; argument_key picks the
 * member that holds the argument for each operation; text_member requires that member to be
 * present and a string. read_station_request runs these in order: it parses the body, requires an
 * object, reads the argument (caption falls back to "normal"), and then decodes "image_url".
 */
#include "tools/stand_in_station/station_request.hpp"

#include "tools/stand_in_station/data_url.hpp"
#include "tools/stand_in_station/request_error.hpp"
#include "worker/common/json_reader.hpp"

namespace lorvane::standin {

namespace {

std::string_view argument_key(StationOperation op) {
  switch (op) {
    case StationOperation::caption:
      return "length";
    case StationOperation::detect:
    case StationOperation::segment:
      return "object";
    case StationOperation::query:
      return "question";
  }
  // Reached only for a value outside the four enumerators; it yields an empty key.
  return {};
}

JsonValue parse_body(std::string_view body) {
  try {
    return parse_json(body);
  } catch (const JsonParseError& error) {
    throw RequestError(std::string("body is not JSON: ") + error.what());
  }
}

const std::string& text_member(const JsonValue& request, std::string_view key) {
  const JsonValue* value = request.find(key);
  if (value == nullptr) {
    throw RequestError("missing \"" + std::string(key) + "\"");
  }
  if (!value->is_string()) {
    throw RequestError("\"" + std::string(key) + "\" must be a string");
  }
  return value->as_string();
}

}  // namespace

std::string_view operation_name(StationOperation op) {
  switch (op) {
    case StationOperation::caption:
      return "caption";
    case StationOperation::detect:
      return "detect";
    case StationOperation::segment:
      return "segment";
    case StationOperation::query:
      return "query";
  }
  return {};
}

StationRequest read_station_request(StationOperation op, std::string_view body) {
  const JsonValue request = parse_body(body);
  if (!request.is_object()) {
    throw RequestError("body must be a JSON object");
  }
  StationRequest result;
  const std::string_view key = argument_key(op);
  // Only caption's member may be absent. A "length" that is present but not a string still goes
  // through text_member and throws.
  if (op == StationOperation::caption && request.find(key) == nullptr) {
    result.argument = "normal";
  } else {
    result.argument = text_member(request, key);
  }
  // The argument is read before the image, so a body that lacks both reports the argument's member
  // first.
  result.image_bytes = image_bytes_from_url(text_member(request, "image_url"));
  return result;
}

}  // namespace lorvane::standin
