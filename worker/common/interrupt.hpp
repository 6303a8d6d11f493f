// Interrupts from the terminal or a service manager (SIGINT, SIGTERM).
//
// The handler only records the signal and pokes the one registered waker
// (the open database connection's interrupt), so every blocking step notices
// it promptly: HTTP transfers poll `interrupt_requested()`, sleeps wake up,
// and a database lock wait is cut short. Code that notices the request throws
// `Interrupted`, which is deliberately not a std::exception: handlers that
// absorb ordinary failures never absorb it.
#pragma once

namespace lorvane {

struct Interrupted {
  int signal_number;
};

void install_interrupt_handlers();
[[nodiscard]] bool interrupt_requested();
[[nodiscard]] int interrupt_signal();
// Throws Interrupted when an interrupt has been requested.
void throw_if_interrupted();
// For tests: forget a recorded interrupt.
void reset_interrupt_for_tests();
// Records an interrupt as the handler would (used by tests too).
void request_interrupt(int signal_number);

// One waker, called from the signal handler with `arg`: it must be
// async-signal-safe (sqlite3_interrupt is). Pass nullptr to clear.
void set_interrupt_waker(void (*waker)(void*), void* arg);

// Sleeps `seconds` (finite, >= 0), waking early on an interrupt, after which
// it throws Interrupted.
void sleep_interruptible(double seconds);

}  // namespace lorvane
