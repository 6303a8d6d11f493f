// The provider interface: what the worker asks of a vision service.
//
// `caption` and `query` return text; `detect` and `segment` return the decoded
// JSON response unchanged. A failure that the provider recognises (transport,
// HTTP error status, an error reported in the response, an operation it does
// not offer) is a ProviderError carrying one message text, from which
// failure_kinds.hpp tells transient failures from others. Other failures
// (reading the file, decoding a response, a bad setting) are ordinary
// std::exceptions with their own messages. A ProviderError's text never
// holds a NUL byte, which would end it early wherever it is read as a C
// string (what()): each is written as the four characters "\x00", as the
// log writes control characters, and the text after it is kept.
//
// Every operation is handed the asset's PayloadReuse
// (image_payload_reuse.hpp), which the caller owns for the asset: a provider
// that builds an image payload may keep the asset's last one there, so that
// the operations of one asset send the same image without building it
// again. A provider that sends no built payload leaves it untouched.
//
// One provider object lives as long as the process; one thread calls it.
//
// This header and failure_kinds.hpp are the library worker_provider_interface,
// which depends on worker_common alone: the tagging stage and the display
// names link only it, never the clients, libcurl or the image library.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "worker/common/json_value.hpp"

namespace lorvane {

class PayloadReuse;

// How a ProviderError is to be classified. `by_text`: its text alone tells
// (failure_kinds.hpp); every station and hosted failure is such. `permanent`:
// the client knows the failure lasts (the server answered a status that
// means so), whatever words of the server the text carries, so it is never
// transient and never a time-out.
enum class ProviderFailure { by_text, permanent };

class ProviderError : public std::runtime_error {
 public:
  explicit ProviderError(const std::string& message);
  explicit ProviderError(const char* message) : ProviderError(std::string(message)) {}
  // `retry_after_seconds`: how long the server asked to be left alone (its
  // Retry-After), when it said so; the re-queue's back-off is at least that.
  ProviderError(const std::string& message, ProviderFailure kind,
                std::optional<double> retry_after_seconds = std::nullopt);

  [[nodiscard]] ProviderFailure kind() const { return m_kind; }
  [[nodiscard]] std::optional<double> retry_after_seconds() const { return m_retry_after_seconds; }

 private:
  ProviderFailure m_kind = ProviderFailure::by_text;
  std::optional<double> m_retry_after_seconds;
};

class LorvaneProvider {
 public:
  LorvaneProvider() = default;
  LorvaneProvider(const LorvaneProvider&) = delete;
  LorvaneProvider& operator=(const LorvaneProvider&) = delete;
  virtual ~LorvaneProvider() = default;

  // The base operations fail with ProviderError "{op} is not implemented".
  virtual std::string caption(const std::string& image_path, const std::string& length,
                              PayloadReuse& payloads);
  virtual JsonValue detect(const std::string& image_path, const std::string& obj,
                           PayloadReuse& payloads);
  virtual JsonValue segment(const std::string& image_path, const std::string& obj,
                            PayloadReuse& payloads);
  virtual std::string query(const std::string& image_path, const std::string& question,
                            PayloadReuse& payloads);
  // A short label stored with the results; "unknown" here.
  virtual std::string model_version() const;
  // The implementation's class name, for the start-up line
  // "provider={class_name} model=..."; "LorvaneProvider" here.
  virtual std::string class_name() const;
};

}  // namespace lorvane
