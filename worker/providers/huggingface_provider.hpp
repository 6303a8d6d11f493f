// The client of a hosted image-to-text inference endpoint (Hugging Face),
// reached by URL and bearer token. It can only caption.
//
// `caption` reads the image file whole and POSTs its bytes unchanged to
// `endpoint_url` (used as given) with "Authorization: Bearer {token}", the
// length given and no Content-Type, under the HTTP client's time-outs. Then:
//   - a file that cannot be read, is not a regular file or is larger than
//     LORVANE_MAX_FILE_BYTES (read from the settings at every call) fails
//     with std::runtime_error (read_image_file) and nothing is sent;
//   - every transport failure (no connection, a time-out, a broken
//     exchange, an unusable URL, a body over the HTTP client's limit) is
//     ProviderError "hf request failed: {description}", worded as the
//     station client's, so that the loop classifies it the same way: an
//     endpoint that refuses, cannot be reached or times out re-queues the
//     asset; an unusable URL or an oversized answer fails it;
//   - a status of 400 or more is ProviderError "hf failed: {status} {body}",
//     the body clipped to net::k_error_body_excerpt_bytes (clip_text);
//   - a body that is not JSON fails with JsonParseError;
//   - the caption is picked from the response: an object's first non-empty
//     "caption", "generated_text", "text", "answer"; an array whose first item
//     is an object: that item's first non-empty "generated_text", "text";
//     anything else: the whole response. The pick is written as text (a text
//     as it is, anything else as its JSON text) and trimmed; when that leaves
//     nothing, the caption is the whole response's JSON text;
//   - a caption longer than LORVANE_MAX_CAPTION_BYTES (caption_limit.hpp,
//     read before the file) fails with std::runtime_error "Caption too long:
//     ..." (after the token is masked).
// `detect`, `segment` and `query` fail with ProviderError "{op} is not
// supported for the huggingface provider in this worker" without reading the
// file or sending anything.
//
// The token is written only into the request header: no failure text and no
// caption carries it in any form an endpoint may echo it back in (as it is,
// JSON-escaped or percent-encoded: token_mask.hpp); each is masked as
// "[token]" before anything is cut. The object keeps its two fields and the borrowed settings,
// nothing else; one thread at a time.
#pragma once

#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/net/http_client.hpp"
#include "worker/providers/provider.hpp"
#include "worker/providers/token_mask.hpp"

namespace lorvane {

class HuggingFaceProvider : public LorvaneProvider {
 public:
  // Sends nothing and never fails. `settings` is borrowed and must outlive
  // the provider. `http` sets the time-outs (180 s each by default).
  HuggingFaceProvider(std::string endpoint_url, std::string token, const SettingsSource& settings,
                      net::HttpOptions http = {});

  // `length` is accepted and not used: the request carries no length. The
  // file's own bytes are sent; `payloads` is not used.
  std::string caption(const std::string& image_path, const std::string& length,
                      PayloadReuse& payloads) override;
  JsonValue detect(const std::string& image_path, const std::string& obj,
                   PayloadReuse& payloads) override;
  JsonValue segment(const std::string& image_path, const std::string& obj,
                    PayloadReuse& payloads) override;
  std::string query(const std::string& image_path, const std::string& question,
                    PayloadReuse& payloads) override;
  // "huggingface_endpoint".
  std::string model_version() const override;
  std::string class_name() const override { return "HuggingFaceProvider"; }

  [[nodiscard]] const std::string& endpoint_url() const { return m_endpoint_url; }

 private:
  std::string m_endpoint_url;
  std::string m_token;
  TokenMask m_mask;
  const SettingsSource& m_settings;
  net::HttpOptions m_http;
};

}  // namespace lorvane
