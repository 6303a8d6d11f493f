/*
 * Turns counts of finished items into progress text and decides when to write it. `pace` works out
 * items per second and the time left from the items done and the seconds elapsed.
 * `progress_bar_text` and `progress_line_text` wrap that pace in a bar or in a sentence.
 * `ProgressMeter::advance` reads the clock it was given, measures from the start time read once at
 * construction, and either redraws the bar in place at a throttled rate or writes one line per
 * thousand items. `finish` closes a bar line that is still open.
 */
#include "tools/reembed/progress_meter.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tools/common/report_text.hpp"

namespace lorvane::ops {

namespace {

constexpr int k_bar_width = 20;
constexpr double k_redraw_seconds = 0.1;
constexpr std::int64_t k_line_every = 1000;

// "120.5/s, 33s left", or "--/s, -- left" before anything is done.
struct Pace {
  std::string rate;
  std::string left;
};

Pace pace(std::int64_t done, std::int64_t total, double elapsed) {
  // The negated comparison also sends a NaN elapsed time to the placeholder texts, as well as zero
  // or negative ones.
  if (done <= 0 || !(elapsed > 0)) {
    return {"--/s", "-- left"};
  }
  const double rate = static_cast<double>(done) / elapsed;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f/s", rate);
  // When `done` exceeds `total`, the items left clamp to zero, so the wait is zero rather than
  // negative; e.g. 500 done in 4.15 s gives 120.5/s, and the 500 left take about 4.15 s.
  const double left = static_cast<double>(std::max<std::int64_t>(total - done, 0)) / rate;
  return {text, format_wait(left) + " left"};
}

}  // namespace

SecondsClock steady_seconds() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

std::string progress_bar_text(std::int64_t done, std::int64_t total, double elapsed) {
  // A zero or negative `total` counts as complete and shows a full bar at 100%; otherwise the
  // share is clamped to 0..1, e.g. 500 of 1000 gives 0.5.
  const double share =
      total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0)
                : 1.0;
  // Truncates, so 999 of 1000 fills 19 of the 20 cells and shows 99%; only a share of exactly 1
  // fills the bar.
  const int filled = static_cast<int>(share * k_bar_width);
  const Pace p = pace(done, total, elapsed);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(k_bar_width - filled), '-') + "]  " +
         std::to_string(done) + "/" + std::to_string(total) + "  " +
         std::to_string(static_cast<int>(share * 100)) + "%  " + p.rate + "  " + p.left;
}

std::string progress_line_text(const std::string& verb, std::int64_t done, std::int64_t total,
                               double elapsed) {
  const Pace p = pace(done, total, elapsed);
  return verb + " " + std::to_string(done) + " of " + std::to_string(total) + " (" + p.rate + ", " +
         p.left + ")";
}

ProgressMeter::ProgressMeter(std::ostream& out, Style style, std::string verb, SecondsClock clock)
    : m_out(out),
      m_style(style),
      m_verb(std::move(verb)),
      m_clock(std::move(clock)),
      m_start(m_clock()) {}

void ProgressMeter::advance(std::int64_t done, std::int64_t total) {
  const double now = m_clock();
  const double elapsed = now - m_start;
  if (m_style == Style::lines) {
    // Integer division counts whole thousands. With the counter starting at 0, nothing prints
    // before 1000; 1024 prints with the counter at 1, and 1500 does not print. A jump from 900 to
    // 3100 prints once and sets the counter to 3.
    if (done / k_line_every > m_thousands_shown) {
      m_thousands_shown = done / k_line_every;
      m_out << progress_line_text(m_verb, done, total, elapsed) << "\n" << std::flush;
    }
    return;
  }
  // Skips the redraw only inside the 0.1 s window. The first call, with `m_last_drawn` still -1,
  // and any call where `done` has reached `total` always draw, so the final count is never lost to
  // throttling.
  if (done < total && m_last_drawn >= 0 && now - m_last_drawn < k_redraw_seconds) {
    return;
  }
  m_last_drawn = now;
  // Only the bar style sets this flag, so `finish` writes nothing for the lines style.
  m_bar_open = true;
  // Trailing spaces wipe what a longer earlier line left.
  m_out << "\r" << progress_bar_text(done, total, elapsed) << "    " << std::flush;
}

void ProgressMeter::finish() {
  // Ends the "\r"-redrawn line so that later output starts on a fresh line instead of overwriting
  // the bar.
  if (m_bar_open) {
    m_out << "\n" << std::flush;
    m_bar_open = false;
  }
}

}  // namespace lorvane::ops
