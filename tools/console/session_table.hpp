// The console's sessions: a random id held in an HttpOnly, SameSite=Strict
// cookie, and per session a random anti-forgery token that every form of
// the session carries back with its POST.
//
// `SessionTable` keeps at most `capacity` sessions in memory (the least
// recently seen goes first) and forgets one unseen for `idle_seconds`. A
// session is made signed in when the console has no token; with a token,
// only `sign_in` after the token was shown makes it so. Ids and tokens are
// 32 random bytes from the kernel, in hexadecimal. `find` of an unknown or
// expired id gives nothing. Thread-safe (one mutex); nothing survives the
// process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lorvane::console {

inline constexpr const char* k_session_cookie = "lorvane_console";

struct Session {
  std::string id;
  std::string csrf;
  bool signed_in = false;
};

// 32 random bytes in hexadecimal; throws std::runtime_error when the
// kernel gives none.
[[nodiscard]] std::string random_hex_token();

class SessionTable {
 public:
  SessionTable(std::size_t capacity, std::int64_t idle_seconds);

  [[nodiscard]] Session open(bool signed_in, std::int64_t now);
  [[nodiscard]] std::optional<Session> find(const std::string& id, std::int64_t now);
  void sign_in(const std::string& id);
  void close(const std::string& id);

 private:
  struct Entry {
    Session session;
    std::int64_t seen = 0;
    std::list<std::string>::iterator order;
  };
  std::size_t m_capacity;
  std::int64_t m_idle_seconds;
  std::mutex m_mutex;
  std::list<std::string> m_order;  // most recently seen first
  std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace lorvane::console
