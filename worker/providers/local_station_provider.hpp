// The client of the Lorvane station, the local vision server.
//
// Each operation is one POST of a JSON body to `endpoint` + "/v1/{op}", with
// the image as a data URL (built by make_image_payload, kept in the asset's
// PayloadReuse) and the keys in a fixed order:
//   caption  {"stream": false, "length": ..., "image_url": ...}
//   detect   {"stream": false, "object": ..., "image_url": ...}
//   segment  {"stream": false, "object": ..., "image_url": ...}
//   query    {"stream": false, "question": ..., "image_url": ...}
// The stages run in this order, and the first failure ends the operation:
//   1. the image payload: its failures (a bad setting, an unreadable file)
//      reach the caller unchanged, and nothing is sent;
//   2. the request: a transport failure, or a body over the HTTP layer's
//      limit, is ProviderError "station {op} request failed: {description}";
//   3. a status of 400 or more is ProviderError "station {op} failed:
//      {status} {body}" (the body read as UTF-8, bad bytes as U+FFFD, and
//      clipped to k_error_body_excerpt_bytes by clip_text);
//   4. a body that is not JSON fails with JsonParseError;
//   5. an object with a non-empty "error", or a "status" of "rejected" or
//      "timeout", is ProviderError "station {op} error: {response}", the
//      response written as JSON-like text with every key and text verbatim
//      (no escapes, so the station's own words can be searched), clipped
//      like a body;
//   6. detect and segment return the response unchanged; caption ("caption",
//      "text") and query ("answer", "text", "caption") take the first
//      non-empty member, trimmed, or the whole response's JSON text when that
//      is empty. A response that is not an object, or a chosen member that is
//      not text, fails with std::runtime_error;
//   7. a caption longer than LORVANE_MAX_CAPTION_BYTES (caption_limit.hpp,
//      read before the payload) fails with std::runtime_error "Caption too
//      long: ...".
//
// The object keeps only its normalised endpoint and what it borrows; every
// call sends its request over a connection of its own. One thread at a time.
#pragma once

#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/net/http_client.hpp"
#include "worker/providers/provider.hpp"

namespace lorvane {

class LocalStationProvider : public LorvaneProvider {
 public:
  // Keeps `endpoint` without its trailing "/" characters and then without one
  // trailing "/v1". Sends nothing and never fails. The image payload's
  // settings are read from `settings` at every build; it is borrowed and
  // must outlive the provider. `http` sets the time-outs (180 s each by
  // default).
  LocalStationProvider(const std::string& endpoint, const SettingsSource& settings,
                       net::HttpOptions http = {});

  std::string caption(const std::string& image_path, const std::string& length,
                      PayloadReuse& payloads) override;
  JsonValue detect(const std::string& image_path, const std::string& obj,
                   PayloadReuse& payloads) override;
  JsonValue segment(const std::string& image_path, const std::string& obj,
                    PayloadReuse& payloads) override;
  std::string query(const std::string& image_path, const std::string& question,
                    PayloadReuse& payloads) override;
  // "lorvane_station".
  std::string model_version() const override;
  std::string class_name() const override { return "LocalStationProvider"; }

  // The normalised base address.
  [[nodiscard]] const std::string& endpoint() const { return m_endpoint; }

 private:
  // Stages 1 to 5 for `op`; returns the decoded response.
  JsonValue request(const std::string& op, const std::string& image_path,
                    const std::string& argument_key, const std::string& argument,
                    PayloadReuse& payloads);

  std::string m_endpoint;
  const SettingsSource& m_settings;
  net::HttpOptions m_http;
};

}  // namespace lorvane
