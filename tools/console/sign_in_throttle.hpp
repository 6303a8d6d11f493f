// Slows the guessing of the console's token: a failed sign-in (a wrong
// token in the sign-in form or in an "Authorization: Bearer" header) is
// answered late, and each further failure from the same client later
// still, while other clients are answered as before.
//
// `failed(client, now)` gives the moment the failure is to be answered:
// `delay` after the client's last failure is answered, and no earlier than
// `delay` from `now`; nothing when the client already has failures waiting
// for longer than `most_waiting` (the caller refuses it at once, without
// trying its token). `settled(client, now)` gives the moment a success may
// be answered: not before the client's failures that came first, so a
// client trying many tokens at once learns nothing sooner.
//
// Keeps at most `clients` addresses, forgetting those with nothing waiting
// first. Thread-safe (one mutex); nothing survives the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lorvane::console {

class SignInThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  SignInThrottle(std::chrono::milliseconds delay, std::chrono::seconds most_waiting,
                 std::size_t clients);

  [[nodiscard]] std::optional<TimePoint> failed(const std::string& client, TimePoint now);
  [[nodiscard]] TimePoint settled(const std::string& client, TimePoint now);

 private:
  std::chrono::milliseconds m_delay;
  std::chrono::seconds m_most_waiting;
  std::size_t m_clients;
  std::mutex m_mutex;
  // Per client, when its last failure is answered.
  std::unordered_map<std::string, TimePoint> m_last;
};

}  // namespace lorvane::console
