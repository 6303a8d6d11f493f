// What the console reads from a real database and the image files: the
// overview's hours, rate and counts, and the bounded cache of reduced
// copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/tools/console_test_support.hpp"
#include "tools/console/overview.hpp"
#include "tools/console/thumbnail_cache.hpp"
#include "tools/common/readonly_database.hpp"
#include "worker/store/timestamps.hpp"

namespace lorvane::test {
namespace {

// A fixed "now" on a whole hour plus 30 minutes.
constexpr std::int64_t k_now = 1765971000;  // 2025-12-17T11:30:00Z

std::string at(std::int64_t seconds_ago) {
  return store::format_iso_utc(store::Microseconds(std::chrono::seconds(k_now - seconds_ago)) +
                               std::chrono::microseconds(250000));
}

TEST(ConsoleOverview, CountsEachAssetInTheHourOfItsLastChange) {
  const ConsoleLibrary library;
  struct Row {
    const char* id;
    const char* status;
    std::string updated_at;
  };
  const std::vector<Row> rows = {
      {"done-now", "done", at(60)},
      {"done-20m", "done", at(20 * 60)},
      {"done-50m", "done", at(50 * 60)},  // in the hour before the current one, and within the last hour
      {"done-host-form", "done", "2025-12-17 09:10:00"},
      {"failed-2h", "failed", at(2 * 3600)},
      {"done-3d", "done", at(3 * 86400)},  // before the plot
      {"pending-1", "pending", at(10)},
      {"pending-2", "pending", at(5)},
      {"processing", "processing", at(1)},
  };
  for (const Row& r : rows) {
    ConsoleAsset a = asset(r.id, r.status);
    a.updated_at = r.updated_at;
    library.add(a);
  }
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(library.db());
  const MapSettings settings;
  const console::Overview o = console::read_overview(db, settings, k_now);
  ASSERT_EQ(o.hours.size(), static_cast<std::size_t>(console::k_plotted_hours));
  EXPECT_EQ(console::iso_time(o.hours.back().start), "2025-12-17T11:00:00Z");
  EXPECT_EQ(console::iso_time(o.hours.front().start), "2025-12-15T12:00:00Z");
  const auto hour = [&](int from_end) { return o.hours[o.hours.size() - 1 - from_end]; };
  EXPECT_EQ(hour(0).done, 2);
  EXPECT_EQ(hour(1).done, 1);
  EXPECT_EQ(hour(2).done, 1) << "the host's time form counts too";
  EXPECT_EQ(hour(2).failed, 1);
  std::int64_t plotted = 0;
  for (const console::HourCount& h : o.hours) {
    plotted += h.done + h.failed;
  }
  EXPECT_EQ(plotted, 5) << "nothing from before the two days";

  EXPECT_EQ(o.done_last_hour, 3);
  EXPECT_EQ(o.queue.eligible, 3);
  ASSERT_TRUE(o.seconds_left);
  EXPECT_DOUBLE_EQ(*o.seconds_left, 3600.0) << "3 eligible at 3 an hour";
  EXPECT_EQ(o.without_embedding, 5) << "every done asset with a caption lacks one";
}

TEST(ConsoleOverview, GivesNoEstimateWithoutRecentWork) {
  const ConsoleLibrary library;
  ConsoleAsset old = asset("old", "done");
  old.updated_at = at(5 * 3600);
  library.add(old);
  library.add(asset("waiting", "pending"));
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(library.db());
  const console::Overview o = console::read_overview(db, MapSettings(), k_now);
  EXPECT_EQ(o.done_last_hour, 0);
  EXPECT_FALSE(o.seconds_left);
}

TEST(ConsoleThumbnails, KeepsCopiesWithinItsBoundAndRemakesChangedFiles) {
  const ConsoleLibrary library;
  const std::string a = library.image("a.png", 800, 600, 200, 10, 10);
  const std::string b = library.image("b.png", 800, 600, 10, 200, 10);
  console::ThumbnailCache unbounded(1 << 20);
  const auto first = unbounded.get(a, 100);
  EXPECT_EQ(unbounded.get(a, 100), first) << "the same copy from the cache";
  EXPECT_EQ(unbounded.size_of(a)->width, 800);
  EXPECT_FALSE(unbounded.size_of(std::nullopt));

  // A bound of one copy: the second evicts the first.
  const std::size_t bound = std::max(first->size(), unbounded.get(b, 100)->size());
  console::ThumbnailCache one(bound);
  const auto kept = one.get(a, 100);
  EXPECT_EQ(one.kept_bytes(), first->size());
  (void)one.get(b, 100);
  EXPECT_LE(one.kept_bytes(), bound);
  EXPECT_NE(one.get(a, 100), kept) << "made again after it went";

  // A file replaced under the same path gets a new copy.
  const auto before = unbounded.get(b, 100);
  (void)library.image("b.png", 400, 100, 10, 10, 200);
  const auto after = unbounded.get(b, 100);
  EXPECT_NE(*after, *before);
  EXPECT_THAT([&] { (void)unbounded.get(library.dir().string() + "/files/none.png", 100); },
              ::testing::Throws<std::runtime_error>());
}

}  // namespace
}  // namespace lorvane::test
