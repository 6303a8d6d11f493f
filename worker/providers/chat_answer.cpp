/*
 * Pulls the answer text out of a decoded chat completion and strips leading reasoning from it.
 * chat_answer_text walks choices[0].message.content, joining the text parts when content is an
 * array. It then hands the text to without_reasoning, which uses the case-folding search helpers
 * and after_block to drop reasoning blocks, and trims what is left.
 */
#include "worker/providers/chat_answer.hpp"

#include <array>

#include "worker/common/text.hpp"

namespace lorvane {
namespace {

constexpr std::array<std::string_view, 2> k_reasoning_tags = {"think", "thinking"};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  return text;
}

// Whether `text` begins with `prefix`, letters compared without case.
bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Folding covers ASCII letters only; every other byte, UTF-8 bytes included, must match
    // exactly.
    const auto fold = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (fold(text[i]) != fold(prefix[i])) {
      return false;
    }
  }
  return true;
}

// The position of `needle` in `text` without regard to case, or npos.
std::size_t find_folded(std::string_view text, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (starts_with_folded(text.substr(i), needle)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// `text` (blanks skipped) without one leading reasoning block, or nothing
// when it does not begin with one.
std::optional<std::string_view> after_block(std::string_view text) {
  for (const std::string_view tag : k_reasoning_tags) {
    const std::string open = "<" + std::string(tag) + ">";
    if (!starts_with_folded(text, open)) {
      continue;
    }
    const std::string close = "</" + std::string(tag) + ">";
    // The closing tag is searched only after the opening one, so "<think></think>x" leaves "x":
    // the opening tag takes 7 bytes, the closing one is found at offset 0, and 7 + 0 + 8 bytes are
    // skipped.
    const std::size_t end = find_folded(text.substr(open.size()), close);
    if (end == std::string_view::npos) {
      // An unclosed block swallows the rest of the text. The empty view it returns makes the
      // caller's next pass find no block, which ends the loop.
      return std::string_view();
    }
    return text.substr(open.size() + end + close.size());
  }
  return std::nullopt;
}

}  // namespace

std::string without_reasoning(std::string_view text) {
  std::string_view rest = skip_blanks(text);
  // Reasoning opened by the server's prompt: a closing tag before any opening.
  const std::size_t close = find_folded(rest, "</think>");
  // This handles reasoning opened by the server's prompt, so "plan</think> Answer" becomes
  // "Answer". The search for "<think" also catches "<thinking", and 8 is the length of "</think>".
  if (close != std::string_view::npos &&
      find_folded(rest.substr(0, close), "<think") == std::string_view::npos) {
    rest = skip_blanks(rest.substr(close + 8));
  }
  // Each pass removes at least one opening tag, so the loop ends, and consecutive blocks are all
  // dropped.
  while (const std::optional<std::string_view> after = after_block(rest)) {
    rest = skip_blanks(*after);
  }
  return std::string(rest);
}

std::optional<std::string> chat_answer_text(const JsonValue& response) {
  if (!response.is_object()) {
    return std::nullopt;
  }
  const JsonValue* choices = response.find("choices");
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) {
    return std::nullopt;
  }
  const JsonValue& first = choices->as_array().front();
  const JsonValue* message = first.is_object() ? first.find("message") : nullptr;
  if (message == nullptr || !message->is_object()) {
    return std::nullopt;
  }
  const JsonValue* content = message->find("content");
  std::string text;
  // A null or missing content is an empty answer rather than a malformed body, so callers can tell
  // the two apart.
  if (content == nullptr || content->is_null()) {
    return std::string();
  }
  if (content->is_string()) {
    text = content->as_string();
  } else if (content->is_array()) {
    // Parts that are not objects, or whose type is not "text", are skipped, and the texts are
    // joined with no separator.
    for (const JsonValue& part : content->as_array()) {
      const JsonValue* type = part.is_object() ? part.find("type") : nullptr;
      const JsonValue* part_text = part.is_object() ? part.find("text") : nullptr;
      if (type != nullptr && type->is_string() && type->as_string() == "text" &&
          part_text != nullptr && part_text->is_string()) {
        text += part_text->as_string();
      }
    }
  } else {
    return std::nullopt;
  }
  return trim(without_reasoning(text));
}

}  // namespace lorvane
