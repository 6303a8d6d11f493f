// Reading one request of the stand-in's chat mode: the body of
// POST /v1/chat/completions as an OpenAI-style client sends it.
//
// `read_chat_request(body)` returns the model named, the text of the last
// message whose role is "user" (its text parts joined with a space, or its
// content when that is a text) and the bytes of that message's first
// "image_url" part (a data URL, data_url.hpp). The body must be a JSON
// object with a text "model" and a "messages" array holding a user message
// with an image; any other shape throws RequestError naming the problem.
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace lorvane::standin {

struct ChatRequest {
  std::string model;
  std::string text;
  std::string image_bytes;
};

[[nodiscard]] ChatRequest read_chat_request(std::string_view body);

}  // namespace lorvane::standin
