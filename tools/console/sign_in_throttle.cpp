/*
 * Keeps, per client text, the moment its latest failure is to be answered. failed pushes that
 * moment later and settled reads it, both under one mutex.
 */
#include "tools/console/sign_in_throttle.hpp"

#include <algorithm>

namespace lorvane::console {

SignInThrottle::SignInThrottle(std::chrono::milliseconds delay, std::chrono::seconds most_waiting,
                               std::size_t clients)
    : m_delay(delay), m_most_waiting(most_waiting), m_clients(clients) {}

std::optional<SignInThrottle::TimePoint> SignInThrottle::failed(const std::string& client,
                                                                TimePoint now) {
  const std::lock_guard lock(m_mutex);
  auto it = m_last.find(client);
  if (it == m_last.end()) {
    // A new client arriving when the table is full first drops the clients whose answer time has
    // already passed.
    if (m_last.size() >= m_clients) {
      std::erase_if(m_last, [&](const auto& entry) { return entry.second <= now; });
    }
    if (m_last.size() >= m_clients) {
      // Every address kept has failures waiting: the oldest entry goes.
      m_last.erase(std::min_element(m_last.begin(), m_last.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      }));
    }
    // A new client starts at now, so its first failure is answered one delay later.
    it = m_last.emplace(client, now).first;
  }
  // A client already waiting more than most_waiting is refused, and its time is not pushed any
  // further.
  if (it->second - now > m_most_waiting) {
    return std::nullopt;
  }
  // With a delay of 500 ms, a first failure at T answers at T+500. A second at T+100 answers at
  // T+1000, and a third at T+2000 answers at T+2500.
  it->second = std::max(it->second, now) + m_delay;
  return it->second;
}

SignInThrottle::TimePoint SignInThrottle::settled(const std::string& client, TimePoint now) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_last.find(client);
  // An unknown client, or one whose failures are already answered, may be answered at once.
  return it == m_last.end() ? now : std::max(it->second, now);
}

}  // namespace lorvane::console
