/*
 * Checks, for the operations report, whether the configured caption provider's endpoint accepts a
 * connection. check_station picks the URL from the settings according to the provider and hands it
 * to probe_connection. It then records one "connection" entry under the "station" area: ok, or a
 * problem with libcurl's reason. Providers other than the two handled, and a hosted provider with
 * no URL set, add no entry.
 */
#include "tools/ops/station_probe.hpp"

#include <curl/curl.h>

#include "worker/common/settings_table.hpp"
#include "worker/net/curl_handles.hpp"
#include "worker/providers/local_station_provider.hpp"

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
  // CONNECT_ONLY makes libcurl stop once connected, so no request is sent; NOSIGNAL keeps its
  // connect timeout from relying on signals.
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    return std::nullopt;
  }
  // The generic text for the code, followed by libcurl's more specific message when it filled the
  // error buffer.
  std::string description = curl_easy_strerror(code);
  if (error[0] != '\0') {
    description += ": " + std::string(error);
  }
  return description;
}

void check_station(const SettingsSource& settings, CheckReport& report) {
  const std::string provider = setting_text(settings, setting::k_provider);
  std::string url;
  std::string what;
  if (provider == "local_station") {
    url = LocalStationProvider(setting_text(settings, setting::k_endpoint), settings).endpoint();
    what = "the station";
  } else if (provider == "huggingface") {
    auto endpoint = settings.get(setting::k_hosted_url.name);
    if (!endpoint || endpoint->empty()) {
      return;
    }
    url = *endpoint;
    what = "the hosted endpoint";
  } else {
    return;
  }
  try {
    if (auto failure = probe_connection(url)) {
      report.add(k_area, "connection", url, Verdict::problem,
                 "cannot connect to " + what + ": " + *failure +
                     " (the worker would re-queue every asset and back off)");
    } else {
      report.add(k_area, "connection", url, Verdict::ok,
                 "connected to " + what + " (and closed again: no request was sent)");
    }
  } catch (const std::exception& e) {
    report.add(k_area, "connection", url, Verdict::problem, e.what());
  }
}

}  // namespace lorvane::ops
