/*
 * Turns the JSON body of a chat request into its model name, user text and decoded image bytes,
 * turning every malformed shape into RequestError. `read_chat_request` parses the body, checks
 * "model" and "messages", and takes the user message chosen by `last_user_message`. It then walks
 * that message's content parts, joining the text parts and decoding the first image part through
 * `image_bytes_from_url`.
 */
#include "tools/stand_in_station/chat_request.hpp"

#include "tools/stand_in_station/data_url.hpp"
#include "tools/stand_in_station/request_error.hpp"
#include "worker/common/json_reader.hpp"

namespace lorvane::standin {

namespace {

const JsonValue* last_user_message(const JsonValue& messages) {
  const JsonValue* found = nullptr;
  // The scan runs to the end and keeps overwriting `found`, so the last user message wins.
  // Elements that are not objects, or that lack a string role, are passed over.
  for (const JsonValue& message : messages.as_array()) {
    const JsonValue* role = message.is_object() ? message.find("role") : nullptr;
    if (role != nullptr && role->is_string() && role->as_string() == "user") {
      found = &message;
    }
  }
  return found;
}

}  // namespace

ChatRequest read_chat_request(std::string_view body) {
  JsonValue request;
  try {
    request = parse_json(body);
  } catch (const JsonParseError& error) {
    throw RequestError(std::string("body is not JSON: ") + error.what());
  }
  if (!request.is_object()) {
    throw RequestError("body must be a JSON object");
  }
  ChatRequest result;
  const JsonValue* model = request.find("model");
  if (model == nullptr || !model->is_string()) {
    throw RequestError("\"model\" must be a string");
  }
  result.model = model->as_string();
  const JsonValue* messages = request.find("messages");
  if (messages == nullptr || !messages->is_array()) {
    throw RequestError("\"messages\" must be an array");
  }
  const JsonValue* message = last_user_message(*messages);
  if (message == nullptr) {
    throw RequestError("no message with the role \"user\"");
  }
  const JsonValue* content = message->find("content");
  // Content must be an array of parts; a plain string content is rejected here.
  if (content == nullptr || !content->is_array()) {
    throw RequestError("the user message has no image: its \"content\" must be an array of parts");
  }
  bool has_image = false;
  for (const JsonValue& part : content->as_array()) {
    const JsonValue* type = part.is_object() ? part.find("type") : nullptr;
    if (type == nullptr || !type->is_string()) {
      // Parts that are not objects or have no string "type" are skipped without error.
      continue;
    }
    if (type->as_string() == "text") {
      const JsonValue* text = part.find("text");
      if (text != nullptr && text->is_string()) {
        // Text parts "a" and "b" give "a b".
        result.text += (result.text.empty() ? "" : " ") + text->as_string();
      }
    } else if (type->as_string() == "image_url" && !has_image) {
      const JsonValue* image = part.find("image_url");
      const JsonValue* url = image != nullptr && image->is_object() ? image->find("url") : nullptr;
      if (url == nullptr || !url->is_string()) {
        throw RequestError("an \"image_url\" part needs \"image_url\": {\"url\": ...}");
      }
      result.image_bytes = image_bytes_from_url(url->as_string());
      has_image = true;
    }
  }
  if (!has_image) {
    throw RequestError("the user message has no \"image_url\" part");
  }
  return result;
}

}  // namespace lorvane::standin
