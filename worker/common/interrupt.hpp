// Interrupts from the terminal or a service manager (SIGINT, SIGTERM).
//
// The handler only records the signal and pokes the one registered waker
// (the open database connection's interrupt), so every blocking step notices
// it promptly: HTTP transfers poll `interrupt_requested()`, sleeps wake up,
// and a database lock wait is cut short. Code that notices the request throws
// `Interrupted`, which is deliberately not a std::exception: handlers that
// absorb ordinary failures never absorb it.
//
// An interrupt always ends the process, even one stuck in a step that never
// looks: a second interrupt ends it at once, and with a grace period the
// first one ends it when the grace has run out (SIGALRM). Either way the
// handler writes one line "{program}: ... ending now" on standard error and
// exits with 128 + the first signal's number, without unwinding: SQLite's
// journal keeps the database whole.
#pragma once

#include <chrono>

namespace lorvane {

struct Interrupted {
  int signal_number;
};

// `program` (a literal or otherwise lasting text) names the process in the
// handler's line. `grace` 0 sets no deadline: only a second interrupt ends
// the process by force.
void install_interrupt_handlers(const char* program = "",
                                std::chrono::seconds grace = std::chrono::seconds{0});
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
