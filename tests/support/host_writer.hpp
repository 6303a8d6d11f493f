// A busy host application for the tests and benchmarks that run the real
// worker: a thread that, from a connection of its own, writes one row to
// each host table in a short transaction every few milliseconds, and with
// `LongHolds::yes` now and then keeps its write transaction open for two
// seconds.
//
// A write whose lock wait runs out (5000 ms) is tried again, as a host
// would. `longest_wait` is the longest time one write spent waiting for the
// database (its statements and commit, not its own two-second hold). The
// thread stops and joins in the destructor. Counters are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace lorvane::test {

class HostWriter {
 public:
  enum class LongHolds { yes, no };

  HostWriter(const std::string& db_path, LongHolds long_holds);
  HostWriter(const HostWriter&) = delete;
  HostWriter& operator=(const HostWriter&) = delete;
  ~HostWriter();

  [[nodiscard]] int writes() const { return m_writes; }
  [[nodiscard]] int long_holds() const { return m_long_holds; }
  [[nodiscard]] int timeouts() const { return m_timeouts; }
  [[nodiscard]] std::chrono::microseconds longest_wait() const {
    return std::chrono::microseconds(m_longest_wait_us);
  }

 private:
  void run(const std::string& db_path, LongHolds long_holds);

  std::atomic<bool> m_stop{false};
  std::atomic<int> m_writes{0};
  std::atomic<int> m_long_holds{0};
  std::atomic<int> m_timeouts{0};
  std::atomic<long long> m_longest_wait_us{0};
  std::thread m_thread;
};

}  // namespace lorvane::test
