/*
 * Defines the error type raised for vision-service failures and the base provider whose operations
 * all refuse. Each ProviderError's message passes through `without_nul` first. The one-argument
 * constructor leaves the kind at `by_text` with no retry delay.
 */
#include "worker/providers/provider.hpp"

namespace lorvane {

namespace {

// The fast path returns the message unchanged when it holds no NUL byte; otherwise "a\0b" becomes
// "a\x00b", six characters long.
std::string without_nul(const std::string& message) {
  if (message.find('\0') == std::string::npos) {
    return message;
  }
  std::string out;
  for (const char c : message) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ProviderError::ProviderError(const std::string& message)
    : std::runtime_error(without_nul(message)) {}

// The message is cleaned here as well, so neither constructor can let a NUL byte reach what().
ProviderError::ProviderError(const std::string& message, ProviderFailure kind,
                             std::optional<double> retry_after_seconds)
    : std::runtime_error(without_nul(message)),
      m_kind(kind),
      m_retry_after_seconds(retry_after_seconds) {}

// Each base operation throws without touching its arguments, so an override is needed for any
// operation that should work.
std::string LorvaneProvider::caption(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError("caption is not implemented");
}

JsonValue LorvaneProvider::detect(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError("detect is not implemented");
}

JsonValue LorvaneProvider::segment(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError("segment is not implemented");
}

std::string LorvaneProvider::query(const std::string&, const std::string&, PayloadReuse&) {
  throw ProviderError("query is not implemented");
}

std::string LorvaneProvider::model_version() const { return "unknown"; }

std::string LorvaneProvider::class_name() const { return "LorvaneProvider"; }

}  // namespace lorvane
