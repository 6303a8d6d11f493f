// The progress meter of the long-running tools, driven by a hand-moved
// clock: the bar's text, how often it is redrawn, and a line per thousand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "tools/reembed/progress_meter.hpp"

namespace lorvane::ops {
namespace {

// Each case can be traced by hand. 50 of 100 after 10 s gives 50 / 10 = 5.0/s and (100 - 50) / 5 =
// 10s left, and fills 10 of the bar's 20 cells. 1 of 3 fills 20 / 3 = 6.67 cells, shown as 6, at
// 33%. With nothing done and no time passed, rate and time left show as --.
TEST(ProgressText, BarAndLine) {
  struct Case {
    std::int64_t done;
    std::int64_t total;
    double elapsed;
    const char* bar;
    const char* line;
  };
  for (const Case& c : {
           Case{0, 100, 0.0, "[--------------------]  0/100  0%  --/s  -- left",
                "re-embedded 0 of 100 (--/s, -- left)"},
           Case{50, 100, 10.0, "[##########----------]  50/100  50%  5.0/s  10s left",
                "re-embedded 50 of 100 (5.0/s, 10s left)"},
           Case{1, 3, 1.0, "[######--------------]  1/3  33%  1.0/s  2s left",
                "re-embedded 1 of 3 (1.0/s, 2s left)"},
           Case{1000, 9000, 5.0, "[##------------------]  1000/9000  11%  200.0/s  40s left",
                "re-embedded 1000 of 9000 (200.0/s, 40s left)"},
           Case{100, 100, 20.0, "[####################]  100/100  100%  5.0/s  0s left",
                "re-embedded 100 of 100 (5.0/s, 0s left)"},
           // More done than counted at the start (the worker added some).
           Case{120, 100, 20.0, "[####################]  120/100  100%  6.0/s  0s left",
                "re-embedded 120 of 100 (6.0/s, 0s left)"},
       }) {
    // Both forms share the rate and the time left. Past the total, the bar, the percentage and the
    // time left stay at full, 100% and 0s.
    EXPECT_EQ(progress_bar_text(c.done, c.total, c.elapsed), c.bar);
    EXPECT_EQ(progress_line_text("re-embedded", c.done, c.total, c.elapsed), c.line);
  }
}

// Each meter reads its time from m_now, so a test moves the clock by assigning to it before it
// calls advance.
class Meter : public ::testing::Test {
 protected:
  ProgressMeter make(ProgressMeter::Style style) {
    return ProgressMeter(m_out, style, "re-embedded", [this] { return m_now; });
  }
  // Returns what was written since the previous call and empties the stream, so each expectation
  // sees only the latest output.
  std::string take() {
    std::string text = m_out.str();
    m_out.str("");
    return text;
  }

  std::ostringstream m_out;
  // The clock reads 100.0 when make builds the meter, so advancing at 101.0 means one second has
  // passed, and 10 done then gives 10.0/s.
  double m_now = 100.0;
};

// A line comes only when done crosses into a new thousand: 640 and 999 write nothing. 1024 at two
// seconds gives 512.0/s and 3976 / 512 = 7.8, printed as 7s. In this style, finish adds nothing.
TEST_F(Meter, LinesOnlyWhenAnotherThousandIsPassed) {
  ProgressMeter meter = make(ProgressMeter::Style::lines);
  m_now = 101.0;
  meter.advance(640, 5000);
  meter.advance(999, 5000);
  EXPECT_EQ(take(), "");
  m_now = 102.0;
  meter.advance(1024, 5000);
  EXPECT_EQ(take(), "re-embedded 1024 of 5000 (512.0/s, 7s left)\n");
  meter.advance(1900, 5000);
  EXPECT_EQ(take(), "");
  m_now = 110.0;
  meter.advance(3100, 5000);  // two thousands passed at once: one line
  EXPECT_EQ(take(), "re-embedded 3100 of 5000 (310.0/s, 6s left)\n");
  meter.finish();
  EXPECT_EQ(take(), "");
}

// Each draw starts with a carriage return, so the bar overwrites itself. 101.05 falls within a
// tenth of a second of the draw at 101.0 and is skipped. finish ends the bar's line with a
// newline.
TEST_F(Meter, BarIsRedrawnInPlaceAtMostEveryTenthOfASecond) {
  ProgressMeter meter = make(ProgressMeter::Style::bar);
  m_now = 101.0;
  meter.advance(10, 40);
  EXPECT_EQ(take(), "\r[#####---------------]  10/40  25%  10.0/s  3s left    ");
  m_now = 101.05;
  meter.advance(20, 40);
  EXPECT_EQ(take(), "");
  m_now = 101.2;
  meter.advance(30, 40);
  EXPECT_THAT(take(), ::testing::StartsWith("\r[###############-----]  30/40  75%"));
  m_now = 101.21;
  meter.advance(40, 40);  // the last is always drawn
  EXPECT_THAT(take(), ::testing::StartsWith("\r[####################]  40/40  100%"));
  meter.finish();
  EXPECT_EQ(take(), "\n");
}

// When no bar was drawn, finish writes no stray newline.
TEST_F(Meter, FinishWritesNothingWhenNoBarWasDrawn) {
  ProgressMeter meter = make(ProgressMeter::Style::bar);
  meter.finish();
  EXPECT_EQ(take(), "");
}

}  // namespace
}  // namespace lorvane::ops
