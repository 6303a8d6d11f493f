#include "worker/common/interrupt.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

namespace lorvane {

namespace {

volatile std::sig_atomic_t g_signal = 0;
std::atomic<void (*)(void*)> g_waker{nullptr};
std::atomic<void*> g_waker_arg{nullptr};

extern "C" void on_interrupt(int signal_number) { request_interrupt(signal_number); }

constexpr auto k_sleep_slice = std::chrono::milliseconds(50);
// Longer than any sleep a worker could mean; beyond it the value is refused.
constexpr double k_longest_sleep_seconds = 9.0e9;

}  // namespace

void request_interrupt(int signal_number) {
  g_signal = signal_number;
  void (*waker)(void*) = g_waker.load();
  void* arg = g_waker_arg.load();
  if (waker != nullptr && arg != nullptr) {
    waker(arg);
  }
}

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() { return g_signal != 0; }

int interrupt_signal() { return g_signal; }

void throw_if_interrupted() {
  if (interrupt_requested()) {
    throw Interrupted{interrupt_signal()};
  }
}

void reset_interrupt_for_tests() { g_signal = 0; }

void set_interrupt_waker(void (*waker)(void*), void* arg) {
  g_waker.store(nullptr);
  g_waker_arg.store(arg);
  g_waker.store(waker);
}

void sleep_interruptible(double seconds) {
  if (std::isnan(seconds)) {
    throw std::invalid_argument("Invalid value NaN (not a number)");
  }
  if (seconds < 0) {
    throw std::invalid_argument("sleep length must be non-negative");
  }
  if (seconds > k_longest_sleep_seconds) {
    throw std::overflow_error("sleep length too large");
  }
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  throw_if_interrupted();
  while (true) {
    auto now = Clock::now();
    if (now >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, k_sleep_slice));
    throw_if_interrupted();
  }
}

}  // namespace lorvane
