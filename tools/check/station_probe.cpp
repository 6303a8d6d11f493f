/*
 * Checks the provider the settings choose, in two depths. `check_station` works out the address
 * the worker would call, and `probe_connection` opens a connection to it and closes it without
 * sending a request. For a chat server that answered, `check_chat_models` then runs.
 * `probe_station_answer` builds the worker's own client for that provider and sends it a caption
 * request for a small generated JPEG. For the hosted provider the image goes in a `TemporaryImage`
 * file; the others take it inline as a base64 data URL. Each outcome becomes one finding in the
 * area "station".
 */
#include "tools/check/station_probe.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tools/check/chat_models.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"
#include "worker/net/curl_handles.hpp"
#include "worker/providers/base64.hpp"
#include "worker/providers/failure_kinds.hpp"
#include "worker/providers/huggingface_provider.hpp"
#include "worker/providers/image_jpeg_writer.hpp"
#include "worker/providers/image_payload_reuse.hpp"
#include "worker/providers/local_station_provider.hpp"
#include "worker/providers/openai_chat_provider.hpp"

namespace lorvane::ops {

namespace {

constexpr const char* k_area = "station";
constexpr long k_connect_timeout_ms = 5000;

}  // namespace

std::optional<std::string> probe_connection(const std::string& url) {
  net::CurlEasy easy;
  CURL* curl = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CONNECT_ONLY makes libcurl stop once the TCP connection (and the TLS handshake for https) is
  // up, so `curl_easy_perform` returns without a transfer.
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which would otherwise touch the
  // whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes a more detailed message into `error` on failure; it must outlive the perform
  // call, which it does as a local.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    return std::nullopt;
  }
  std::string description = curl_easy_strerror(code);
  // The buffer stays empty when libcurl had nothing to add, so only the generic text is returned
  // then.
  if (error[0] != '\0') {
    description += ": " + std::string(error);
  }
  return description;
}

bool check_station(const SettingsSource& settings, CheckReport& report) {
  const std::optional<ProviderKind> provider = setting_provider_kind(settings);
  if (!provider) {
    return false;
  }
  std::string url;
  std::string what;
  switch (*provider) {
    case ProviderKind::local_station:
      // The provider normalises the configured endpoint, so the probe goes to the same base
      // address the worker would use.
      url = LocalStationProvider(setting_text(settings, setting::k_endpoint), settings).endpoint();
      what = "the station";
      break;
    case ProviderKind::huggingface: {
      auto endpoint = settings.get(setting::k_hosted_url.name);
      // An unset or empty hosted URL gives no finding here; the settings check reports it.
      if (!endpoint || endpoint->empty()) {
        return false;
      }
      url = *endpoint;
      what = "the hosted endpoint";
      break;
    }
    case ProviderKind::openai_chat:
      url = chat_config(settings).base_url;
      what = "the chat server";
      break;
  }
  try {
    if (auto failure = probe_connection(url)) {
      report.add(k_area, "connection", url, Verdict::problem,
                 "cannot connect to " + what + ": " + *failure +
                     " (the worker would re-queue every asset and back off)",
                 Effect::outage);
    } else {
      report.add(k_area, "connection", url, Verdict::ok,
                 "connected to " + what + " (and closed again: no request was sent)");
      // The model list is read only after a successful connection, so an unreachable chat server
      // yields one finding, not two.
      if (provider == ProviderKind::openai_chat) {
        check_chat_models(settings, report);
      }
      // True only for local_station with a working connection; hosted and chat providers return
      // false even when reachable.
      return provider == ProviderKind::local_station;
    }
  } catch (const std::exception& e) {
    report.add(k_area, "connection", url, Verdict::problem, e.what());
  }
  return false;
}

namespace {

// A 16 x 16 JPEG of two grey halves: small, and a picture all the same.
std::string tiny_jpeg() {
  JpegWriter writer(ImageSize{16, 16}, 85, 3);
  std::uint8_t row[16 * 3];
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Columns 0 to 7 get grey 60 and columns 8 to 15 get 200, so x = 7 gives 60 and x = 8 gives
      // 200.
      const std::uint8_t grey = x < 8 ? 60 : 200;
      // Each pixel takes three equal bytes, which fills the 16 * 3 bytes of the row.
      row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = grey;
    }
    writer.add_row(row);
  }
  return writer.finish();
}

// The file the hosted client reads, removed when it goes: in the folder
// TMPDIR names in `settings` (the environment main() hands in), else /tmp.
class TemporaryImage {
 public:
  TemporaryImage(const std::string& bytes, const SettingsSource& settings) {
    const std::string dir = settings.get("TMPDIR").value_or("");
    std::string pattern = (dir.empty() ? std::string("/tmp") : dir) + "/lorvane-probe-XXXXXX.jpg";
    // The 4 tells mkstemps to keep the last four characters (".jpg") and replace only the six X's
    // before them.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
      throw std::runtime_error("cannot make a temporary image: " +
                               std::string(std::strerror(errno)));
    }
    // The path is kept only after mkstemps succeeded, so the destructor unlinks a file this object
    // made.
    m_path = pattern;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) {
      throw std::runtime_error("cannot write a temporary image " + m_path);
    }
  }
  // Copying is deleted so that only one object ever unlinks the file.
  TemporaryImage(const TemporaryImage&) = delete;
  TemporaryImage& operator=(const TemporaryImage&) = delete;
  ~TemporaryImage() { ::unlink(m_path.c_str()); }
  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Whether `caption` is the whole answer's JSON text, which a client returns
// when the answer held no caption.
bool is_whole_answer(const std::string& caption) {
  try {
    // A caption that does not parse as JSON counts as a real caption. Only a JSON object counts as
    // the whole answer, so a caption that is a JSON array or string passes.
    return parse_json(caption).is_object();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void probe_station_answer(const SettingsSource& settings, CheckReport& report) {
  const std::optional<ProviderKind> provider = setting_provider_kind(settings);
  if (!provider) {
    return;
  }
  net::HttpOptions http;
  http.connect_timeout = std::chrono::milliseconds(k_connect_timeout_ms);
  http.read_timeout = std::chrono::seconds(60);
  // `url` is set before each client is built, so a construction failure caught below still names
  // the address.
  std::unique_ptr<LorvaneProvider> client;
  std::string url;
  std::string image_ref = "data:image/jpeg;base64,";
  // Declared outside the try so the temporary image still exists when the client reads it in the
  // caption call below.
  std::optional<TemporaryImage> file;
  try {
    const std::string jpeg = tiny_jpeg();
    if (provider == ProviderKind::local_station) {
      auto station = std::make_unique<LocalStationProvider>(
          setting_text(settings, setting::k_endpoint), settings, http);
      url = station->endpoint() + "/v1/caption";
      client = std::move(station);
      // Station and chat clients take the image inline as a data URL; only the hosted client gets
      // a file path.
      image_ref += base64_encode(jpeg);
    } else if (provider == ProviderKind::huggingface) {
      const auto endpoint = settings.get(setting::k_hosted_url.name);
      const auto token = settings.get(setting::k_hosted_token.name);
      // A missing token returns with no finding, as an unset URL does.
      if (!endpoint || endpoint->empty() || !token) {
        return;
      }
      url = *endpoint;
      client = std::make_unique<HuggingFaceProvider>(*endpoint, *token, settings, http);
      file.emplace(jpeg, settings);
      image_ref = file->path();
    } else {
      OpenAiChatConfig config = chat_config(settings);
      if (trim(config.model).empty()) {
        return;  // the settings check says why
      }
      // Set before the chat client is built so that it receives the longer read timeout.
      http.read_timeout = std::chrono::seconds(120);
      auto chat = std::make_unique<OpenAiChatProvider>(config, settings, http);
      url = chat->base_url() + "/chat/completions";
      client = std::move(chat);
      image_ref += base64_encode(jpeg);
    }
  } catch (const std::exception& e) {
    report.add(k_area, "caption request", url, Verdict::problem,
               std::string("cannot make the request: ") + e.what());
    return;
  }
  PayloadReuse payloads;
  try {
    // The image reference is either the data URL prefix followed by base64, or the temporary
    // file's path.
    const std::string caption = client->caption(image_ref, "normal", payloads);
    if (is_whole_answer(caption)) {
      report.add(k_area, "caption request", url, Verdict::problem,
                 "answered without a caption: " + clip_text(caption, 300) +
                     " (every asset would be stored with that text as its caption)");
    } else {
      report.add(k_area, "caption request", url, Verdict::ok,
                 "answered a caption of a 16x16 test image: " + clip_text(caption, 300));
    }
  } catch (const ProviderError& e) {
    // A busy or unreachable station passes; any other refusal fails assets.
    report.add(k_area, "caption request", url, Verdict::problem, e.what(),
               is_transient(e) ? Effect::outage : Effect::stops_or_fails);
  } catch (const JsonParseError& e) {
    // A parse failure means the address answered with something other than JSON.
    report.add(
        k_area, "caption request", url, Verdict::problem,
        std::string("the answer is not JSON (") + e.what() +
            "): something else than the station serves this address; every asset would fail");
  } catch (const std::exception& e) {
    // Caught last so that provider and JSON failures get their own messages first.
    report.add(k_area, "caption request", url, Verdict::problem,
               std::string("the answer does not have the station's shape (") + e.what() +
                   "): every asset would fail");
  }
}

}  // namespace lorvane::ops
