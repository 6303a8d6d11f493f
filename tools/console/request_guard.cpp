/*
 * Checks incoming requests against the console's listening address and credentials. host_allowed
 * parses the Host header with split_host and accepts the listening name, localhost on loopback,
 * configured names, or IP literals when listening on a wildcard. It also compares Origin with
 * Host, compares tokens without stopping at the first difference, and extracts cookie and bearer
 * values.
 */
#include "tools/console/request_guard.hpp"

#include "worker/common/text.hpp"

namespace lorvane::console {

namespace {

struct HostPort {
  std::string name;  // lower-cased, without brackets
  int port = 80;
};

// For example, "[::1]:8080" gives name "::1" and port 8080, and "example:80:1" is rejected. An
// absent port keeps 80, and at most five digits keeps the value within an int.
std::optional<HostPort> split_host(std::string_view header) {
  HostPort out;
  std::string_view port_text;
  if (!header.empty() && header.front() == '[') {
    const std::size_t close = header.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    out.name = ascii_lower(header.substr(1, close - 1));
    const std::string_view rest = header.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return std::nullopt;
      }
      port_text = rest.substr(1);
    }
  } else {
    const std::size_t colon = header.find(':');
    out.name = ascii_lower(header.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = header.substr(colon + 1);
      if (port_text.find(':') != std::string_view::npos) {
        return std::nullopt;
      }
    }
  }
  if (out.name.empty()) {
    return std::nullopt;
  }
  // header.back() is reached only with a non-empty name, so header is non-empty. A trailing ':'
  // with no digits is rejected rather than read as port 80.
  if (!port_text.empty() || header.back() == ':') {
    if (port_text.empty() || port_text.size() > 5) {
      return std::nullopt;
    }
    int port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      port = port * 10 + (c - '0');
    }
    out.port = port;
  }
  return out;
}

bool is_ipv4_literal(std::string_view name) {
  int parts = 0;
  std::size_t digits = 0;
  for (char c : name) {
    if (c == '.') {
      if (digits == 0) {
        return false;
      }
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

// Names are already lower-cased by split_host, so only lowercase hex digits need checking.
bool is_ipv6_literal(std::string_view name) {
  if (name.find(':') == std::string_view::npos) {
    return false;
  }
  for (char c : name) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex && c != ':' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool host_allowed(std::string_view host_header, const ConsoleOptions& options) {
  const auto host = split_host(host_header);
  // A Host without a port counts as 80, so it matches only a console listening on 80.
  if (!host || host->port != options.listen.port) {
    return false;
  }
  const std::string listening = ascii_lower(options.listen.host);
  if (host->name == listening) {
    return true;
  }
  if (is_loopback(listening) && host->name == "localhost") {
    return true;
  }
  for (const std::string& name : options.host_names) {
    if (host->name == name) {
      return true;
    }
  }
  // On a wildcard address any IP literal is accepted, but other names must be listed in
  // host_names.
  const bool wildcard = listening == "0.0.0.0" || listening == "::";
  return wildcard && (is_ipv4_literal(host->name) || is_ipv6_literal(host->name));
}

bool origin_allowed(const std::optional<std::string>& origin, std::string_view host_header) {
  if (!origin || host_header.empty()) {
    return false;
  }
  return ascii_lower(*origin) == "http://" + ascii_lower(host_header);
}

bool tokens_equal(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at, whatever matches.
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // A length mismatch already makes diff non-zero, and the shorter text is padded with zero bytes.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) {
      end = header.size();
    }
    // Only leading spaces are stripped and the first exact name match wins. "a=1; csrf=x" with
    // name "csrf" gives "x".
    std::string_view pair = header.substr(start, end - start);
    while (!pair.empty() && pair.front() == ' ') {
      pair.remove_prefix(1);
    }
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(std::string_view header) {
  constexpr std::string_view k_scheme = "bearer ";
  // Requiring more than seven characters rejects "Bearer " with nothing after it. The scheme is
  // compared regardless of case.
  if (header.size() <= k_scheme.size() ||
      !equals_ignoring_ascii_case(header.substr(0, k_scheme.size()), k_scheme)) {
    return std::nullopt;
  }
  std::string token = trim(header.substr(k_scheme.size()));
  if (token.empty()) {
    return std::nullopt;
  }
  return token;
}

}  // namespace lorvane::console
