// What lorvane-console is told at its start: where it listens, which
// database it shows, the token that guards it and the names it answers to.
//
// `parse_listen(text)` reads "HOST:PORT" ("127.0.0.1:8470", "[::1]:8470",
// "0.0.0.0:8470"; the brackets only around an IPv6 address; port 0 lets the
// system choose a free one) and fails with UsageError "--listen must be
// HOST:PORT with a port from 0 to 65535, not '{text}'". `is_loopback(host)` tells whether the
// address reaches only this machine (127.0.0.0/8, ::1, "localhost").
//
// `read_console_options(listen, db_path, settings)` takes the token from
// LORVANE_CONSOLE_TOKEN, or from the file LORVANE_CONSOLE_TOKEN_FILE names
// (its first line, white space around it dropped), and the extra names the
// console answers to from LORVANE_CONSOLE_HOSTS (comma-separated). It fails
// with OpsError:
//   "cannot read the token file {path}: {why}"
//   "the token file {path} holds no token"
//   "the token is shorter than 16 characters"
//   "refusing to listen on {host}:{port} without a token: ..."  (not loopback)
// Pure but for reading the token file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "worker/common/settings_source.hpp"

namespace lorvane::console {

inline constexpr const char* k_default_listen = "127.0.0.1:8470";
inline constexpr std::size_t k_min_token_chars = 16;

struct ListenAddress {
  std::string host;  // without brackets
  int port = 0;
};

struct ConsoleOptions {
  ListenAddress listen;
  std::string db_path;
  // Every request must carry it when set; required off the loopback.
  std::optional<std::string> token;
  // Host names beside the listening address that requests may name.
  std::vector<std::string> host_names;
};

[[nodiscard]] ListenAddress parse_listen(const std::string& text);
[[nodiscard]] bool is_loopback(const std::string& host);
// "127.0.0.1:8470", "[::1]:8470".
[[nodiscard]] std::string listen_text(const ListenAddress& address);

[[nodiscard]] ConsoleOptions read_console_options(const ListenAddress& listen, std::string db_path,
                                                  const SettingsSource& settings);

}  // namespace lorvane::console
