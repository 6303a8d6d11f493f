/*
 * Reads the console's start-up options. It splits a --listen text into host and port, and decides
 * whether a host is a loopback address. It takes the token from the environment or from a file's
 * first line, and collects the extra host names. read_console_options checks the token length and
 * refuses a non-loopback address that has no token. Every failure is thrown, as a UsageError or an
 * OpsError, before the server is built.
 */
#include "tools/console/console_options.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tools/common/ops_error.hpp"
#include "tools/common/small_file.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

namespace {

std::optional<int> port_number(const std::string& text) {
  // The port must be one to five ASCII digits, with no sign or spaces. Five digits keep the int
  // within range (99999), and "65536" is then refused by the 65535 limit.
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    port = port * 10 + (c - '0');
  }
  if (port > 65535) {
    return std::nullopt;
  }
  return port;
}

std::string read_token_file(const std::string& path) {
  std::string why;
  const std::optional<std::string> text = ops::read_small_file(path, why);
  if (!text) {
    throw ops::OpsError("cannot read the token file " + path + ": " + why);
  }
  // Only the first line counts, trimmed: "  abc \nrest" gives "abc".
  std::string token = trim(text->substr(0, text->find('\n')));
  if (token.empty()) {
    throw ops::OpsError("the token file " + path + " holds no token");
  }
  return token;
}

}  // namespace

ListenAddress parse_listen(const std::string& text) {
  const auto refuse = [&]() {
    return ops::UsageError("--listen must be HOST:PORT with a port from 0 to 65535, not '" + text +
                           "'");
  };
  // The last colon splits host from port, so "[::1]:8470" splits before "8470". A colon at
  // position 0 would leave the host empty.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw refuse();
  }
  std::string host = text.substr(0, colon);
  // A bracketed host needs at least "[x]", and the brackets are dropped. An unbracketed host
  // containing a colon, such as "::1:8470", is refused.
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') {
      throw refuse();
    }
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    throw refuse();
  }
  const auto port = port_number(text.substr(colon + 1));
  if (!port) {
    throw refuse();
  }
  return {host, *port};
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") {
    return true;
  }
  // 127.0.0.0/8 written as a dotted quad.
  if (!starts_with(host, "127.")) {
    return false;
  }
  int parts = 0;
  std::size_t digits = 0;
  for (char c : host) {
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

std::string listen_text(const ListenAddress& address) {
  // A host containing a colon is IPv6, so it gets its brackets back: "::1" with port 8470 gives
  // "[::1]:8470".
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

ConsoleOptions read_console_options(const ListenAddress& listen, std::string db_path,
                                    const SettingsSource& settings) {
  ConsoleOptions options;
  options.listen = listen;
  options.db_path = std::move(db_path);
  // A non-blank LORVANE_CONSOLE_TOKEN wins, and a blank one falls through to the token file.
  if (auto token = settings.get(setting::k_console_token.name); token && !trim(*token).empty()) {
    options.token = trim(*token);
  } else if (auto file = settings.get(setting::k_console_token_file.name); file && !file->empty()) {
    options.token = read_token_file(*file);
  }
  // The length is checked after trimming, whichever source the token came from.
  if (options.token && options.token->size() < k_min_token_chars) {
    throw ops::OpsError("the token is shorter than " + std::to_string(k_min_token_chars) +
                        " characters");
  }
  if (auto names = settings.get(setting::k_console_hosts.name)) {
    std::size_t start = 0;
    // `<=` lets the part after the last comma be read as well. Entries are trimmed and lowered,
    // and empty ones are dropped: " Console.Lan,,box " gives "console.lan" and "box".
    while (start <= names->size()) {
      std::size_t comma = names->find(',', start);
      if (comma == std::string::npos) {
        comma = names->size();
      }
      std::string name = ascii_lower(trim(names->substr(start, comma - start)));
      if (!name.empty()) {
        options.host_names.push_back(std::move(name));
      }
      start = comma + 1;
    }
  }
  if (!is_loopback(listen.host) && !options.token) {
    throw ops::OpsError("refusing to listen on " + listen_text(listen) +
                        " without a token: set LORVANE_CONSOLE_TOKEN or LORVANE_CONSOLE_TOKEN_FILE,"
                        " or listen on a loopback address");
  }
  return options;
}

}  // namespace lorvane::console
