/*
 * Keeps sessions in a map from id to entry, together with a list of ids ordered by last use. Each
 * entry stores its own list position, so a hit moves it to the front and a removal unlinks it
 * without searching. Every public method holds the one mutex for its whole body. open makes both
 * tokens before it locks, so the kernel read never holds the table.
 */
#include "tools/console/session_table.hpp"

#include <sys/random.h>

#include <stdexcept>

namespace lorvane::console {

std::string random_hex_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop keeps filling from where it
  // stopped. An error or a zero-byte read ends with an exception.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      throw std::runtime_error("no random bytes from the kernel");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two digits, high half first, so 32 bytes give 64 characters; the byte 0xA7
  // gives "a7".
  for (unsigned char b : bytes) {
    out += k_hex[b >> 4];
    out += k_hex[b & 15];
  }
  return out;
}

SessionTable::SessionTable(std::size_t capacity, std::int64_t idle_seconds)
    : m_capacity(capacity), m_idle_seconds(idle_seconds) {}

Session SessionTable::open(bool signed_in, std::int64_t now) {
  Session session{random_hex_token(), random_hex_token(), signed_in};
  const std::lock_guard lock(m_mutex);
  // Evicts from the back, the least recently seen, until there is room. With capacity 0 the table
  // is emptied and the new session still goes in.
  while (m_entries.size() >= m_capacity && !m_order.empty()) {
    m_entries.erase(m_order.back());
    m_order.pop_back();
  }
  m_order.push_front(session.id);
  m_entries[session.id] = Entry{session, now, m_order.begin()};
  return session;
}

std::optional<Session> SessionTable::find(const std::string& id, std::int64_t now) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_entries.find(id);
  if (it == m_entries.end()) {
    return std::nullopt;
  }
  // A session idle for exactly idle_seconds still counts as alive. With 3600 and seen at 1000, it
  // is alive at 4600 and removed at 4601.
  if (now - it->second.seen > m_idle_seconds) {
    m_order.erase(it->second.order);
    m_entries.erase(it);
    return std::nullopt;
  }
  it->second.seen = now;
  // splice moves the list node itself, so the iterator stored in the entry stays valid.
  m_order.splice(m_order.begin(), m_order, it->second.order);
  return it->second.session;
}

void SessionTable::sign_in(const std::string& id) {
  const std::lock_guard lock(m_mutex);
  // An unknown or already removed id is ignored, so signing in a session that expired meanwhile
  // does nothing.
  if (const auto it = m_entries.find(id); it != m_entries.end()) {
    it->second.session.signed_in = true;
  }
}

void SessionTable::close(const std::string& id) {
  const std::lock_guard lock(m_mutex);
  if (const auto it = m_entries.find(id); it != m_entries.end()) {
    m_order.erase(it->second.order);
    m_entries.erase(it);
  }
}

}  // namespace lorvane::console
