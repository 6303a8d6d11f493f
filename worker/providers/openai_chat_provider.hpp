// The client of a server that speaks the OpenAI-style chat completions API
// with image inputs (Ollama, llama.cpp's server, vLLM, LM Studio, hosted
// APIs of the same protocol).
//
// `caption` and `query` are each one POST to "{base_url}/chat/completions"
// of the JSON body
//   {"model": M, "messages": [{"role": "user", "content": [
//       {"type": "text", "text": T},
//       {"type": "image_url", "image_url": {"url": P}}]}],
//    "max_tokens": N, "stream": false}
// with "Content-Type: application/json" and, when a token is set,
// "Authorization: Bearer {token}". T is the caption instruction
// (`caption_instruction(length)`) or the question as given; P is the image
// payload the station is sent (make_image_payload: the same downscaled JPEG
// as a data URL, kept in the asset's PayloadReuse); "max_tokens" is left
// out when N is 0 or below. The answer is the first choice's message
// (chat_answer.hpp: reasoning blocks removed, trimmed).
//
// Failures, in the order of the stages (every text has the token masked,
// token_mask.hpp, and server texts are clipped to
// net::k_error_body_excerpt_bytes; {server} is the base address):
//   - the payload's failures reach the caller unchanged; nothing is sent;
//   - a transport failure is ProviderError "openai_chat {op} request
//     failed: {description}": a refused connection or a time-out reads as
//     transient (failure_kinds.hpp), an unusable URL or an oversized answer
//     does not;
//   - a status of 408, 429, 500, 502, 503 or 504 is ProviderError
//     "openai_chat {op} rejected for now: {server} answered {status}:
//     {body}", transient by its words; on 429 and 503 a Retry-After the
//     server sent is carried as the error's retry_after_seconds
//     (retry_after.hpp);
//   - any other status from 300 up, a body that is not the expected JSON, or
//     an empty answer is ProviderError marked ProviderFailure::permanent
//     (never transient, whatever the server wrote): "openai_chat {op}
//     failed: {server} answered {status}: {body}", "... answered {status}
//     with a body that is not the expected JSON ({why}): {body}", "...
//     answered {status} with an empty answer: {body}";
//   - a caption longer than LORVANE_MAX_CAPTION_BYTES (read before the
//     payload) fails with std::runtime_error "Caption too long: ...".
// `detect` and `segment` fail at once with ProviderError "{op} is not
// supported for the openai_chat provider in this worker", reading and
// sending nothing.
//
// `model_version()` is "openai_chat:{model}". The object keeps its
// configuration and borrows the settings; every call opens its own
// connection. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/net/http_client.hpp"
#include "worker/providers/provider.hpp"
#include "worker/providers/token_mask.hpp"

namespace lorvane {

struct OpenAiChatConfig {
  // Without its trailing "/" characters.
  std::string base_url;
  std::string model;
  // Empty: no Authorization header.
  std::string token;
  // Sent as "max_tokens" when above 0. Default: that of
  // LORVANE_CHAT_MAX_TOKENS.
  std::int64_t max_tokens = whole_number_fallback(setting::k_chat_max_tokens);
};

// The instruction of a caption request: "long" (exactly) asks for two or
// three sentences, any other length for one.
[[nodiscard]] std::string caption_instruction(const std::string& length);

class OpenAiChatProvider : public LorvaneProvider {
 public:
  // Sends nothing and never fails. `settings` is borrowed and must outlive
  // the provider; `http` sets the time-outs.
  OpenAiChatProvider(OpenAiChatConfig config, const SettingsSource& settings,
                     net::HttpOptions http = {});

  std::string caption(const std::string& image_path, const std::string& length,
                      PayloadReuse& payloads) override;
  JsonValue detect(const std::string& image_path, const std::string& obj,
                   PayloadReuse& payloads) override;
  JsonValue segment(const std::string& image_path, const std::string& obj,
                    PayloadReuse& payloads) override;
  std::string query(const std::string& image_path, const std::string& question,
                    PayloadReuse& payloads) override;
  // "openai_chat:{model}".
  std::string model_version() const override;
  std::string class_name() const override { return "OpenAiChatProvider"; }

  [[nodiscard]] const std::string& base_url() const { return m_config.base_url; }
  [[nodiscard]] const TokenMask& mask() const { return m_mask; }

 private:
  // One completion of `text` with the image; returns the answer, not empty.
  std::string complete(const std::string& op, const std::string& image_path,
                       const std::string& text, PayloadReuse& payloads);

  OpenAiChatConfig m_config;
  TokenMask m_mask;
  const SettingsSource& m_settings;
  net::HttpOptions m_http;
};

}  // namespace lorvane
