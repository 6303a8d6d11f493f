// Reading the answer of an OpenAI-style chat completions server.
//
// `chat_answer_text(response)` takes the decoded body of a completion and
// returns the text of its first choice's message: `choices[0].message.content`
// when that is a text, or the texts of its parts of type "text" joined in
// order when it is an array of parts (as some servers send it); an absent or
// null content is the empty text. Leading reasoning blocks are removed
// (`without_reasoning`) and the rest is trimmed. A body without that shape
// (not an object, no "choices" array or an empty one, a first choice without
// a "message" object, a content of another kind) gives nothing.
//
// `without_reasoning(text)` removes what a reasoning model writes before its
// answer: after leading white space, each block that opens with "<think>" or
// "<thinking>" and ends with the matching closing tag (tags matched without
// regard to letter case), and the white space after it, as often as such
// blocks follow one another. A block that never closes takes the rest of the
// text. A text whose reasoning was opened by the server's own prompt (no
// opening tag, but a closing "</think>" before any opening one) loses
// everything up to and including its first closing tag. Anything else is
// kept as it is, reasoning tags later in the text included.
//
// Pure functions; never fail; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "worker/common/json_value.hpp"

namespace lorvane {

[[nodiscard]] std::optional<std::string> chat_answer_text(const JsonValue& response);

[[nodiscard]] std::string without_reasoning(std::string_view text);

}  // namespace lorvane
