#include "worker/providers/huggingface_provider.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/text.hpp"
#include "worker/providers/caption_limit.hpp"
#include "worker/providers/image_file.hpp"
#include "worker/providers/response_body.hpp"
#include "worker/providers/token_mask.hpp"

namespace lorvane {
namespace {

// The first non-empty member of `keys`, or nullptr.
const JsonValue* first_non_empty(const JsonValue& object,
                                 std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const JsonValue* member = object.find(key);
    if (member != nullptr && !member->is_empty_value()) {
      return member;
    }
  }
  return nullptr;
}

// What the caption is made of: the chosen member, or the whole response when
// it has no place for one. nullptr when the place is there but empty.
const JsonValue* pick(const JsonValue& response) {
  if (response.is_object()) {
    return first_non_empty(response, {"caption", "generated_text", "text", "answer"});
  }
  if (response.is_array() && !response.as_array().empty() &&
      response.as_array().front().is_object()) {
    return first_non_empty(response.as_array().front(), {"generated_text", "text"});
  }
  return &response;
}

// A text as it is; numbers in their JSON form; anything else as JSON text.
std::string as_text(const JsonValue& value) {
  return value.is_string() ? value.as_string() : to_json_text(value);
}

std::string unsupported(const std::string& op) {
  return op + " is not supported for the huggingface provider in this worker";
}

}  // namespace

HuggingFaceProvider::HuggingFaceProvider(std::string endpoint_url, std::string token,
                                         const SettingsSource& settings, net::HttpOptions http)
    : m_endpoint_url(std::move(endpoint_url)),
      m_token(std::move(token)),
      m_mask(m_token),
      m_settings(settings),
      m_http(http) {}

std::string HuggingFaceProvider::caption(const std::string& image_path, const std::string&,
                                         PayloadReuse&) {
  const std::int64_t caption_limit = max_caption_bytes(m_settings);
  const std::string bytes = read_image_file(image_path, max_file_bytes(m_settings));
  net::HttpResponse response;
  try {
    response = net::http_post(m_endpoint_url, bytes,
                              {"Authorization: Bearer " + m_token, "Content-Type:"}, m_http);
  } catch (const net::TransportError& e) {
    // As the station's: an endpoint that refuses, cannot be reached or times
    // out reads as passing (the asset waits for it), an unusable URL or an
    // oversized answer does not. The text is masked like every other.
    throw ProviderError("hf request failed: " + m_mask.apply(e.what()));
  }
  if (response.status >= 400) {
    // The token is masked before the cut, so no part of it is left at the end.
    throw ProviderError(
        "hf failed: " + std::to_string(response.status) + " " +
        clip_text(m_mask.apply(response.body_text()), net::k_error_body_excerpt_bytes));
  }
  const JsonValue decoded = [&] {
    try {
      return decode_response_body("hf", response);
    } catch (const JsonParseError& e) {
      // A redirect's location may carry the token.
      throw JsonParseError(m_mask.apply(e.what()));
    }
  }();
  const JsonValue* picked = pick(decoded);
  const std::string caption = picked == nullptr ? std::string() : trim(as_text(*picked));
  std::string masked = m_mask.apply(caption.empty() ? to_json_text(decoded) : caption);
  check_caption_length(masked, caption_limit);
  return masked;
}

JsonValue HuggingFaceProvider::detect(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError(unsupported("detect"));
}

JsonValue HuggingFaceProvider::segment(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError(unsupported("segment"));
}

std::string HuggingFaceProvider::query(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError(unsupported("query"));
}

std::string HuggingFaceProvider::model_version() const { return "huggingface_endpoint"; }

}  // namespace lorvane
