/*
 * Tests the sleep taken before the nth re-queue in a row. backoff_seconds reads a base from
 * LORVANE_RETRY_BACKOFF_SECONDS and an optional cap from LORVANE_RETRY_BACKOFF_MAX_SECONDS. The
 * sleep grows only when a cap is set, and a cap that is not a number is reported by name.
 */
#include "worker/main/retry_backoff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "worker/common/settings.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The sleeps of re-queues 1, 2, 3 ... in a row, for each pair of settings.
TEST(RetryBackoff, GrowsFromTheBaseUpToTheCapOnlyWhenACapIsSet) {
  struct Case {
    std::optional<std::string> base;
    std::optional<std::string> cap;
    std::vector<double> sleeps;
  };
  // With base 0.2 and cap 1, the sleeps double as 0.2, 0.4 and 0.8, then 1.6 is clipped to 1. An
  // unset base means 5, an unset or empty cap keeps the base constant, a cap below the base leaves
  // the base, and a zero base stays zero.
  const Case cases[] = {
      {"0.2", std::nullopt, {0.2, 0.2, 0.2, 0.2}},
      {"0.2", "", {0.2, 0.2, 0.2}},
      {std::nullopt, std::nullopt, {5.0, 5.0}},
      {"0.2", "1", {0.2, 0.4, 0.8, 1.0, 1.0}},
      {std::nullopt, "300", {5, 10, 20, 40, 80, 160, 300, 300}},
      {"0.2", "0.1", {0.2, 0.2}},
      {"0", "10", {0, 0}},
  };
  for (const Case& c : cases) {
    MapSettings settings;
    if (c.base) {
      settings.set("LORVANE_RETRY_BACKOFF_SECONDS", *c.base);
    }
    if (c.cap) {
      settings.set("LORVANE_RETRY_BACKOFF_MAX_SECONDS", *c.cap);
    }
    std::vector<double> sleeps;
    for (std::size_t in_row = 1; in_row <= c.sleeps.size(); ++in_row) {
      sleeps.push_back(backoff_seconds(settings, static_cast<std::int64_t>(in_row)));
    }
    EXPECT_EQ(sleeps, c.sleeps) << c.base.value_or("<unset>") << " " << c.cap.value_or("<unset>");
  }
  // Even a billion re-queues in a row yields the cap without overflowing.
  EXPECT_EQ(grown_backoff(0.2, 300, 1'000'000'000), 300);
}

TEST(RetryBackoff, ABadCapIsNamed) {
  MapSettings settings;
  // "5m" is not a plain number of seconds, so reading the cap throws a SettingError.
  settings.set("LORVANE_RETRY_BACKOFF_MAX_SECONDS", "5m");
  EXPECT_THAT([&] { (void)backoff_seconds(settings, 1); },
              ThrowsMessage<SettingError>(HasSubstr("LORVANE_RETRY_BACKOFF_MAX_SECONDS")));
}

}  // namespace
}  // namespace lorvane
