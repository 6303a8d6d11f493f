// Progress of a long run, for the operator watching it on standard error.
//
// A ProgressMeter is told, after each step, how many of `total` items are
// finished (`advance(done, total)`), and writes to `out`:
//   Style::bar, for a terminal: one line redrawn in place with "\r", at most
//     every 0.1 s and always at the last item, e.g.
//     "[##########----------]  500/1000  50%  120.5/s  4s left"
//     and `finish()` ends that line;
//   Style::lines, for a file or a pipe: a line each time `done` passes
//     another multiple of 1000, e.g.
//     "re-embedded 1024 of 5000 (120.5/s, 33s left)"
//     and nothing at `finish()`.
// The rate is items per second since the meter was made; the time left is
// what the rest takes at that rate (format_wait in status_report.hpp). The
// clock is handed in (seconds on a monotonic scale) so tests can drive it.
// Borrows `out`; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace lorvane::ops {

using SecondsClock = std::function<double()>;

// The steady clock in seconds.
[[nodiscard]] SecondsClock steady_seconds();

class ProgressMeter {
 public:
  enum class Style { bar, lines };

  // `verb` begins each of the lines ("re-embedded").
  ProgressMeter(std::ostream& out, Style style, std::string verb, SecondsClock clock);

  void advance(std::int64_t done, std::int64_t total);
  void finish();

 private:
  std::ostream& m_out;
  Style m_style;
  std::string m_verb;
  SecondsClock m_clock;
  double m_start;
  double m_last_drawn = -1.0;
  std::int64_t m_thousands_shown = 0;
  bool m_bar_open = false;
};

// "[##########----------]  500/1000  50%  120.5/s  4s left" after `elapsed`
// seconds; "--" for the rate and time left before anything is done.
[[nodiscard]] std::string progress_bar_text(std::int64_t done, std::int64_t total, double elapsed);
// "re-embedded 1024 of 5000 (120.5/s, 33s left)".
[[nodiscard]] std::string progress_line_text(const std::string& verb, std::int64_t done,
                                             std::int64_t total, double elapsed);

}  // namespace lorvane::ops
