/*
 * Turns a caption or question about one image into a single chat-completions request and reads the
 * first choice's text back as the answer. `complete` builds the image payload, which goes into
 * `payloads` for the asset's later operations, then posts the JSON body and sorts the reply by
 * status and body shape. A failure becomes a ProviderError marked transient by its text or
 * permanent, and may carry the server's Retry-After. The token mask built in the constructor is
 * applied to every server address, error text and answer before it leaves the object.
 */
#include "worker/providers/openai_chat_provider.hpp"

#include <chrono>
#include <utility>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/text.hpp"
#include "worker/providers/caption_limit.hpp"
#include "worker/providers/chat_answer.hpp"
#include "worker/providers/image_payload.hpp"
#include "worker/providers/retry_after.hpp"

namespace lorvane {
namespace {

// Shared text for the operations this provider refuses, e.g. "detect is not supported for the
// openai_chat provider in this worker".
std::string unsupported(const std::string& op) {
  return op + " is not supported for the openai_chat provider in this worker";
}

// The statuses of a server that is busy, restarting or behind a proxy that
// lost it: worth another try later.
bool is_passing_status(long status) {
  // These statuses are tested before the general "not 2xx" test in `complete`, so a 500–504 is
  // never marked permanent.
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace

// Only the exact text "long" gets the two-sentence instruction; "Long", "" or "short" all get the
// one-sentence one.
std::string caption_instruction(const std::string& length) {
  if (length == "long") {
    return "Describe this image in two plain sentences. Reply with those two sentences only: no "
           "title, no list, "
           "no quotes, no preamble.";
  }
  return "Describe this image in one plain sentence. Reply with that sentence only: no title, no "
         "list, no quotes, "
         "no preamble.";
}

OpenAiChatProvider::OpenAiChatProvider(OpenAiChatConfig config, const SettingsSource& settings,
                                       net::HttpOptions http)
    : m_config(std::move(config)),
      m_mask(m_config.token),
      m_settings(settings),
      m_http(std::move(http)) {
  // Done once here so that `complete` can append "/chat/completions" without producing a double
  // slash.
  m_config.base_url = without_trailing_slashes(m_config.base_url);
}

std::string OpenAiChatProvider::caption(const std::string& image_path, const std::string& length,
                                        PayloadReuse& payloads) {
  // Read first, before the payload is built or any request is sent.
  const std::int64_t limit = max_caption_bytes(m_settings);
  std::string caption = complete("caption", image_path, caption_instruction(length), payloads);
  check_caption_length(caption, limit);
  return caption;
}

JsonValue OpenAiChatProvider::detect(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError(unsupported("detect"));
}

JsonValue OpenAiChatProvider::segment(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError(unsupported("segment"));
}

std::string OpenAiChatProvider::query(const std::string& image_path, const std::string& question,
                                      PayloadReuse& payloads) {
  return complete("query", image_path, question, payloads);
}

std::string OpenAiChatProvider::model_version() const { return "openai_chat:" + m_config.model; }

std::string OpenAiChatProvider::complete(const std::string& op, const std::string& image_path,
                                         const std::string& text, PayloadReuse& payloads) {
  // The payload is built before the request; if building it fails, that error reaches the caller
  // unchanged and nothing is posted.
  const std::string& image_url = make_image_payload(image_path, m_settings, payloads);
  JsonValue body = JsonValue::object({
      {"model", m_config.model},
      {"messages",
       JsonValue::array({JsonValue::object({
           {"role", "user"},
           {"content",
            JsonValue::array({
                JsonValue::object({{"type", "text"}, {"text", text}}),
                JsonValue::object({{"type", "image_url"},
                                   {"image_url", JsonValue::object({{"url", image_url}})}}),
            })},
       })})},
  });
  // A max_tokens of 0 or below is left out of the body entirely, rather than sent as 0 or a
  // negative number.
  if (m_config.max_tokens > 0) {
    body.as_object().emplace_back("max_tokens", JsonValue(m_config.max_tokens));
  }
  // With streaming off, the reply is one JSON body that parse_json can read whole.
  body.as_object().emplace_back("stream", JsonValue(false));
  std::vector<std::string> headers = {"Content-Type: application/json"};
  if (!m_config.token.empty()) {
    headers.push_back("Authorization: Bearer " + m_config.token);
  }
  const std::string who = "openai_chat " + op;
  net::HttpResponse response;
  try {
    response = net::http_post(m_config.base_url + "/chat/completions", to_json_text(body), headers,
                              m_http);
  } catch (const net::TransportError& e) {
    // The transport's description is masked before it becomes the provider's message.
    throw ProviderError(who + " request failed: " + m_mask.apply(e.what()));
  }
  // The base URL is masked too, since it is quoted in every later message.
  const std::string server = m_mask.apply(m_config.base_url);
  const std::string status = std::to_string(response.status);
  // A lambda, so the body is decoded, masked and clipped only on a failure path that quotes it.
  const auto excerpt = [&] {
    return clip_text(m_mask.apply(response.body_text()), net::k_error_body_excerpt_bytes);
  };
  if (is_passing_status(response.status)) {
    std::optional<double> wait;
    // Retry-After is honoured only on 429 and 503, e.g. "120" gives a wait of 120 seconds; a value
    // that cannot be parsed leaves `wait` empty.
    if ((response.status == 429 || response.status == 503) && !response.retry_after.empty()) {
      wait = retry_after_seconds(response.retry_after, std::chrono::system_clock::now());
    }
    throw ProviderError(
        who + " rejected for now: " + server + " answered " + status + ": " + excerpt(),
        ProviderFailure::by_text, wait);
  }
  // Any status outside 200–299 that was not caught above, including every 3xx (which is not
  // followed), is permanent.
  if (response.status >= 300 || response.status < 200) {
    std::string what = excerpt();
    // For a redirect, the masked redirect description comes first and any body excerpt follows
    // after ": ".
    if (const std::optional<std::string> redirect = net::describe_redirect(response)) {
      what = m_mask.apply(*redirect) + (what.empty() ? "" : ": " + what);
    }
    throw ProviderError(who + " failed: " + server + " answered " + status + ": " + what,
                        ProviderFailure::permanent);
  }
  std::optional<std::string> answer;
  // The default reason, used when the body parses but holds no choices[0].message.content.
  std::string why = "no choices[0].message.content";
  try {
    answer = chat_answer_text(parse_json(response.body));
  } catch (const JsonParseError& e) {
    // Replaces the default reason with the decoder's error text.
    why = std::string("not JSON: ") + e.what();
  }
  if (!answer) {
    throw ProviderError(who + " failed: " + server + " answered " + status +
                            " with a body that is not the expected JSON (" + m_mask.apply(why) +
                            "): " + excerpt(),
                        ProviderFailure::permanent);
  }
  // An empty answer (after chat_answer_text's trimming) counts as a permanent failure rather than
  // an empty caption.
  if (answer->empty()) {
    throw ProviderError(
        who + " failed: " + server + " answered " + status + " with an empty answer: " + excerpt(),
        ProviderFailure::permanent);
  }
  // Masked so that a token echoed by the model never reaches the results.
  return m_mask.apply(*answer);
}

}  // namespace lorvane
