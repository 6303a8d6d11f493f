// The console's overview kept between refreshes: read again only after a
// commit, a change of the file or the running workers' assets, or a minute;
// read counted by the cache itself, never by timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "tests/tools/console_test_support.hpp"
#include "tools/console/overview_cache.hpp"

namespace lorvane::test {
namespace {

constexpr std::int64_t k_now = 1765971000;  // 2025-12-17T11:30:00Z

std::int64_t pending_count(const console::Overview& o) {
  for (const auto& c : o.queue.counts) {
    if (c.status == "pending") {
      return c.count;
    }
  }
  return -1;
}

TEST(OverviewCache, AnUnchangedLibraryIsNotReadAgain) {
  const ConsoleLibrary library;
  library.add(asset("waiting", "pending"));
  library.add(asset("finished", "done"));
  const MapSettings settings;
  console::OverviewCache cache(library.db());

  const console::Overview first = cache.overview(settings, k_now);
  EXPECT_EQ(cache.reads(), 1);
  EXPECT_EQ(pending_count(first), 1);
  ASSERT_TRUE(first.queue.oldest_eligible && first.queue.oldest_eligible->waited_seconds);

  const console::Overview again = cache.overview(settings, k_now + 3);
  EXPECT_EQ(cache.reads(), 1);
  EXPECT_EQ(pending_count(again), 1);
  EXPECT_EQ(again.queue.read_at, k_now + 3);
  EXPECT_DOUBLE_EQ(*again.queue.oldest_eligible->waited_seconds,
                   *first.queue.oldest_eligible->waited_seconds + 3);

  library.add(asset("new", "pending"));  // a commit on another connection
  EXPECT_EQ(pending_count(cache.overview(settings, k_now + 6)), 2);
  EXPECT_EQ(cache.reads(), 2);
  (void)cache.overview(settings, k_now + 9);
  EXPECT_EQ(cache.reads(), 2);

  // The clock alone moves the last hour's count and a lease's end.
  (void)cache.overview(settings, k_now + 9 + console::k_overview_kept_seconds + 1);
  EXPECT_EQ(cache.reads(), 3);
}

// A WAL database with no connection open is read as immutable, where the
// commit counter never moves: the cache sees the writer's WAL file appear
// and watches on a connection opened anew.
TEST(OverviewCache, AWalLibraryWrittenAfterTheFirstReadIsReadAgain) {
  const ConsoleLibrary library;
  library.add(asset("waiting", "pending"));
  {
    SQLite::Database db(library.db(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode=WAL");
  }
  ASSERT_FALSE(std::filesystem::exists(library.db() + "-wal"));
  const MapSettings settings;
  console::OverviewCache cache(library.db());
  EXPECT_EQ(pending_count(cache.overview(settings, k_now)), 1);

  SQLite::Database writer(library.db(), SQLite::OPEN_READWRITE);
  writer.exec("UPDATE asset_ai SET status = 'done' WHERE asset_id = 'waiting'");
  ASSERT_TRUE(std::filesystem::exists(library.db() + "-wal"));
  EXPECT_EQ(pending_count(cache.overview(settings, k_now + 3)), 0);
  EXPECT_EQ(cache.reads(), 2);
  (void)cache.overview(settings, k_now + 6);
  EXPECT_EQ(cache.reads(), 2);
  writer.exec("UPDATE asset_ai SET status = 'pending' WHERE asset_id = 'waiting'");
  EXPECT_EQ(pending_count(cache.overview(settings, k_now + 9)), 1);
  EXPECT_EQ(cache.reads(), 3);
}

}  // namespace
}  // namespace lorvane::test
