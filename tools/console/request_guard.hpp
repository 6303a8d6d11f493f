// The console's checks of a request's headers, before anything else reads
// it: the Host it names, the Origin of a change, the token it carries.
//
// `host_allowed(host_header, options)`: the Host header ("name:port",
// "[v6]:port", or a name alone for port 80) names the listening port and
// one of: the listening address itself, "localhost" when listening on a
// loopback address, a name of LORVANE_CONSOLE_HOSTS, or, when listening on
// every address (0.0.0.0 or ::), any IP address written as one. A page served
// under any other name (a DNS name an attacker points at this machine) is
// refused. Names compare ignoring ASCII case.
//
// `origin_allowed(origin, host_header)`: a change must come with an Origin
// header equal to "http://" followed by the request's (allowed) Host; a
// missing Origin, "null", another scheme, name or port is refused.
//
// `tokens_equal(a, b)` compares in time that depends on the lengths only.
// `cookie_value(header, name)` is the value of the first cookie of that
// name in a Cookie header; `bearer_token(header)` the token of an
// "Authorization: Bearer ..." header. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/console/console_options.hpp"

namespace lorvane::console {

[[nodiscard]] bool host_allowed(std::string_view host_header, const ConsoleOptions& options);
[[nodiscard]] bool origin_allowed(const std::optional<std::string>& origin,
                                  std::string_view host_header);
[[nodiscard]] bool tokens_equal(std::string_view a, std::string_view b);
[[nodiscard]] std::optional<std::string> cookie_value(std::string_view header,
                                                      std::string_view name);
[[nodiscard]] std::optional<std::string> bearer_token(std::string_view header);

}  // namespace lorvane::console
