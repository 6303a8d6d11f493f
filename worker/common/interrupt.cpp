/*
 * The signal handlers record the first SIGINT or SIGTERM in g_signal and call the registered
 * waker. Other code polls that record through interrupt_requested or throw_if_interrupted, and
 * sleep_interruptible checks it every 50 ms. A second interrupt, or the SIGALRM that the first one
 * arms when a grace period is set, goes to end_now. install_interrupt_handlers sets the program
 * name and the grace period that the handlers read later.
 */
#include "worker/common/interrupt.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

namespace lorvane {

namespace {

// Zero means no interrupt; otherwise it holds the signal number that was recorded first.
volatile std::sig_atomic_t g_signal = 0;
std::atomic<void (*)(void*)> g_waker{nullptr};
std::atomic<void*> g_waker_arg{nullptr};

const char* g_program = "";
unsigned g_grace_seconds = 0;

// Async-signal-safe: write(2) and _exit only.
[[noreturn]] void end_now(const char* why) {
  const auto say = [](const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); };
  if (g_program[0] != '\0') {
    say(g_program);
    say(": ");
  }
  say(why);
  say(": ending now\n");
  ::_exit(128 + (g_signal != 0 ? static_cast<int>(g_signal) : SIGTERM));
}

extern "C" void on_interrupt(int signal_number) {
  // The test comes before recording, so the second interrupt, not the first, ends the process.
  if (g_signal != 0) {
    end_now("interrupted again");
  }
  request_interrupt(signal_number);
  if (g_grace_seconds > 0) {
    ::alarm(g_grace_seconds);
  }
}

extern "C" void on_grace_over(int) {
  // After reset_interrupt_for_tests clears the record, an alarm that still arrives is ignored.
  if (g_signal != 0) {
    end_now("the interrupt was not acted on in time");
  }
}

constexpr auto k_sleep_slice = std::chrono::milliseconds(50);
// Longer than any sleep a worker could mean; beyond it the value is refused.
constexpr double k_longest_sleep_seconds = 9.0e9;

}  // namespace

void request_interrupt(int signal_number) {
  g_signal = signal_number;
  void (*waker)(void*) = g_waker.load();
  void* arg = g_waker_arg.load();
  // A waker is called only while both it and its argument are set.
  if (waker != nullptr && arg != nullptr) {
    waker(arg);
  }
}

void install_interrupt_handlers(const char* program, std::chrono::seconds grace) {
  g_program = program != nullptr ? program : "";
  // A zero or negative grace arms no alarm.
  g_grace_seconds = grace.count() > 0 ? static_cast<unsigned>(grace.count()) : 0;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Each handler runs with both interrupts held, so a second one is seen
  // only once the first has been recorded.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction grace_over {};
  grace_over.sa_handler = on_grace_over;
  sigemptyset(&grace_over.sa_mask);
  grace_over.sa_flags = 0;
  sigaction(SIGALRM, &grace_over, nullptr);
}

bool interrupt_requested() { return g_signal != 0; }

int interrupt_signal() { return g_signal; }

void throw_if_interrupted() {
  if (interrupt_requested()) {
    throw Interrupted{interrupt_signal()};
  }
}

void reset_interrupt_for_tests() {
  ::alarm(0);
  g_signal = 0;
}

void set_interrupt_waker(void (*waker)(void*), void* arg) {
  // The waker is cleared before its argument changes and set last, so a handler that loads the new
  // waker also loads its new argument.
  g_waker.store(nullptr);
  g_waker_arg.store(arg);
  g_waker.store(waker);
}

void sleep_interruptible(double seconds) {
  // NaN goes first, since every comparison with NaN is false and it would pass both range checks.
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
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  // An interrupt that was already recorded throws even for a zero-length sleep.
  throw_if_interrupted();
  while (true) {
    auto now = Clock::now();
    if (now >= deadline) {
      return;
    }
    // Slices of at most 50 ms bound how late an interrupt is noticed; 0.12 seconds sleeps 50, 50,
    // then 20 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, k_sleep_slice));
    throw_if_interrupted();
  }
}

}  // namespace lorvane
