// lorvane-check's look at the provider: can a connection be made to the
// address the worker would send its requests to? It opens a connection
// (TCP, and TLS with certificate verification for https), sends no request
// at all, and closes it: the station is asked nothing.
//
// `check_station(settings, report)` adds one finding in the area "station":
// the station's normalised base address (local_station), the hosted
// endpoint's URL (huggingface) or the chat server's base address
// (openai_chat), connected or why not, within 5 seconds. For a chat server
// that could be reached it then reads the server's model list
// (chat_models.hpp: one finding "model").
// Nothing is checked when the provider setting names no provider or the
// hosted endpoint's URL is unset (the settings check says why). A station
// that cannot be reached is an outage the worker waits out (Effect::outage).
// Returns whether the station (local_station only) took the connection.
//
// `probe_station_answer(settings, report)` (lorvane-check --probe) sends the
// provider one real caption request of a 16x16 JPEG through the worker's own
// client (for a chat server: one chat completion with that image) and judges
// the answer: a caption is fine; an answer that is not
// JSON (another service on the port), has not the station's shape, holds no
// caption or refuses for good is a problem; a busy or unreachable provider is
// an outage. Adds one finding "caption request". Never throws. The hosted
// client reads the image from a file, made (and removed) in the folder
// TMPDIR names in `settings`, else in /tmp.
//
// Neither function throws.
#pragma once

#include <optional>
#include <string>

#include "tools/check/check_report.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

bool check_station(const SettingsSource& settings, CheckReport& report);
void probe_station_answer(const SettingsSource& settings, CheckReport& report);

// Opens and closes a connection to `url`'s host and port. Nothing when it
// worked, else libcurl's description of the failure.
[[nodiscard]] std::optional<std::string> probe_connection(const std::string& url);

}  // namespace lorvane::ops
