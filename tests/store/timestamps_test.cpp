/*
 * Checks that `format_iso_utc` writes UTC stamps with exactly six fraction digits, or none when
 * the fraction is zero, and that `now_iso_utc` produces the same form.
 */
#include "worker/store/timestamps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "worker/store/asset_store.hpp"

namespace lorvane::store {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct StampCase {
  Microseconds when;
  const char* text;
};

// A fraction is padded rather than trimmed: 5 ms prints as ".005000". The cases also cover a leap
// day, midnight and the epoch.
TEST(Timestamps, FormatsMicrosecondsAndDropsZeroFraction) {
  const sys_days may_first = 2024y / May / 1;
  const StampCase cases[] = {
      {may_first + 12h + 34min + 56s, "2024-05-01T12:34:56Z"},
      {may_first + 12h + 34min + 56s + 5ms, "2024-05-01T12:34:56.005000Z"},
      {may_first + 12h + 34min + 56s + 123456us, "2024-05-01T12:34:56.123456Z"},
      {may_first + 12h + 34min + 56s + 1us, "2024-05-01T12:34:56.000001Z"},
      {may_first, "2024-05-01T00:00:00Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999us,
       "2024-02-29T23:59:59.999999Z"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_iso_utc(c.when), c.text);
  }
}

TEST(Timestamps, NowIsInTheStampForm) {
  const std::string now = now_iso_utc();
  EXPECT_THAT(now, testing::MatchesRegex(
                       R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{6})?Z$)"));
  // A zero fraction must be dropped, never written as six zeros.
  EXPECT_THAT(now, testing::Not(testing::HasSubstr(".000000")));
}

}  // namespace
}  // namespace lorvane::store
