/*
 * Reads the chat server's settings into an OpenAiChatConfig and checks whether that server's model
 * list names the configured model. check_chat_models builds the config with chat_config and
 * fetches {base}/models into a size-capped ListBody. It parses the body with listed_ids and adds
 * one "model" finding in the "station" area; it adds none when the model setting is blank. A
 * TokenMask built from the token is applied to the texts that could echo it: error messages and
 * the listed ids.
 */
#include "tools/check/chat_models.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "worker/common/json_reader.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"
#include "worker/net/http_client.hpp"
#include "worker/providers/token_mask.hpp"

namespace lorvane::ops {

namespace {

constexpr const char* k_area = "station";
// A model list is a few kilobytes; a server that sends more is not listing.
constexpr std::size_t k_max_list_bytes = std::size_t{1} << 20;

// Collects the response body chunk by chunk. The size limit turns an oversized answer into an
// exception out of http_get, which check_chat_models catches and reports as a note.
class ListBody final : public net::ResponseSink {
 public:
  void body(std::string_view bytes) override {
    // The test runs before appending, so a body of exactly 1 MiB (1048576 bytes) is kept and one
    // more byte throws.
    if (m_text.size() + bytes.size() > k_max_list_bytes) {
      throw std::runtime_error("the model list is larger than 1 MiB");
    }
    m_text.append(bytes);
  }
  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

// The ids of a {"data": [{"id": ...}, ...]} list, or nothing without one.
std::optional<std::vector<std::string>> listed_ids(const std::string& body) {
  JsonValue list;
  try {
    list = parse_json(body);
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
  // A top-level array, or an object without an array "data", gives nullopt. The caller reports
  // that as "no model list" rather than as an empty list.
  const JsonValue* data = list.is_object() ? list.find("data") : nullptr;
  if (data == nullptr || !data->is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> ids;
  // Entries that are not objects, or whose "id" is not a string, are skipped:
  // [{"id":"a"},{"id":3},"x"] gives just ["a"]. An empty "data" array gives an empty vector, which
  // the caller reports as a problem listing "none".
  for (const JsonValue& model : data->as_array()) {
    const JsonValue* id = model.is_object() ? model.find("id") : nullptr;
    if (id != nullptr && id->is_string()) {
      ids.push_back(id->as_string());
    }
  }
  return ids;
}

}  // namespace

OpenAiChatConfig chat_config(const SettingsSource& settings) {
  OpenAiChatConfig config;
  config.base_url = setting_text(settings, setting::k_chat_url);
  while (!config.base_url.empty() && config.base_url.back() == '/') {
    config.base_url.pop_back();
  }
  config.model = settings.get(setting::k_chat_model.name).value_or("");
  config.token = setting_text(settings, setting::k_chat_token);
  // A max-tokens value that fails to parse leaves the struct's default in place instead of failing
  // the whole check.
  try {
    config.max_tokens = setting_whole_number(settings, setting::k_chat_max_tokens);
  } catch (const SettingError&) {
    // The settings check reports it.
  }
  return config;
}

void check_chat_models(const SettingsSource& settings, CheckReport& report) {
  const OpenAiChatConfig config = chat_config(settings);
  const TokenMask mask(config.token);
  const std::string url = config.base_url + "/models";
  // A whitespace-only model counts as missing; no request is sent and no finding is added here.
  if (trim(config.model).empty()) {
    return;  // the settings check says the model is missing
  }
  try {
    net::HttpOptions http;
    http.connect_timeout = std::chrono::seconds(5);
    http.read_timeout = std::chrono::seconds(20);
    std::vector<std::string> headers;
    if (!config.token.empty()) {
      headers.push_back("Authorization: Bearer " + config.token);
    }
    ListBody body;
    const long status = net::http_get(url, body, http, headers);
    // Only 200 counts as a list. Any other status is a note, not a problem, because a server may
    // serve chat requests without offering a list.
    if (status != 200) {
      report.add(
          k_area, "model", config.model, Verdict::note,
          "the server lists no models (GET " + url + " answered " + std::to_string(status) +
              "): whether it has this one shows at the first request (lorvane-check --probe)");
      return;
    }
    const std::optional<std::vector<std::string>> ids = listed_ids(body.text());
    if (!ids) {
      report.add(
          k_area, "model", config.model, Verdict::note,
          "GET " + url +
              " answered no model list: whether the server has this model shows at the first "
              "request (lorvane-check --probe)");
      return;
    }
    for (const std::string& id : *ids) {
      // The comparison is exact and case-sensitive, so "Model-A" does not match "model-a".
      if (id == config.model) {
        report.add(k_area, "model", config.model, Verdict::ok,
                   "listed by the server (GET " + url + ")");
        return;
      }
    }
    std::string known;
    // At most 12 ids are shown, and ", ..." follows when there are more: with 15 ids the text is
    // the first 12 and then ", ...".
    for (std::size_t i = 0; i < ids->size() && i < 12; ++i) {
      known += (i == 0 ? "" : ", ") + (*ids)[i];
    }
    if (ids->size() > 12) {
      known += ", ...";
    }
    report.add(k_area, "model", config.model, Verdict::problem,
               "the server does not list this model (it lists " +
                   clip_text(mask.apply(known.empty() ? "none" : known), 600) +
                   "): it would refuse every request and every asset would fail");
  } catch (const std::exception& e) {
    // Transport failures and the ListBody size limit both land here as a note. The message is
    // masked and clipped to 600 characters like the list above.
    report.add(k_area, "model", config.model, Verdict::note,
               "cannot read the server's model list: " + clip_text(mask.apply(e.what()), 600));
  }
}

}  // namespace lorvane::ops
