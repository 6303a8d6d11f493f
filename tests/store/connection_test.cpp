#include "worker/store/connection.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/store/store_fixture.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

using Connect = StoreTest;

std::vector<std::string> schema_objects(const std::string& db_path) {
  std::vector<std::string> names;
  for (const auto& row : test::query_rows(
           db_path, "SELECT type || ' ' || name AS object FROM sqlite_master ORDER BY name")) {
    names.push_back(*row.at("object"));
  }
  return names;
}

TEST(ConnectFile, CreatesMissingFileWithOwnTablesAndIndex) {
  test::TempDir dir;
  const auto path = dir.file("new.sqlite3");
  {
    auto con = connect(path);
    EXPECT_TRUE(con.is_open());
    EXPECT_FALSE(con.in_transaction());
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_THAT(schema_objects(path),
              testing::IsSupersetOf({"table asset_embeddings", "table asset_segments",
                                     "index asset_segments_tag_idx"}));
}

TEST(ConnectFile, MissingDirectoryFailsWithDatabaseMessage) {
  test::TempDir dir;
  EXPECT_THAT([&] { (void)connect(dir.file("absent/host.sqlite3")); },
              ThrowsMessage<std::runtime_error>(HasSubstr("unable to open database file")));
}

TEST(ConnectFile, FreshFileHasNoAssetsTable) {
  test::TempDir dir;
  auto con = connect(dir.file("empty.sqlite3"));
  EXPECT_THAT([&] { (void)fetch_next_job(con, {}); },
              ThrowsMessage<std::runtime_error>(HasSubstr("no such table: assets")));
}

TEST(OpenExisting, NeverCreatesTheFile) {
  test::TempDir dir;
  const auto path = dir.file("absent.sqlite3");
  EXPECT_THAT([&] { (void)open_existing(path); },
              ThrowsMessage<std::runtime_error>(HasSubstr("unable to open database file")));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Connect, OpenExistingMakesNoTablesUntilAsked) {
  const auto before = schema_objects(m_db_path);
  auto con = open_existing(m_db_path);
  EXPECT_EQ(schema_objects(m_db_path), before);
  create_owned_tables(con);
  EXPECT_THAT(schema_objects(m_db_path),
              testing::IsSupersetOf({"table asset_embeddings", "table asset_segments",
                                     "index asset_segments_tag_idx"}));
  // Foreign keys and the lock wait are those of `connect`.
  EXPECT_THAT([&] { upsert_embedding_row(con, "no-such-asset", "m", 1, std::string(4, '\0')); },
              ThrowsMessage<std::runtime_error>(HasSubstr("FOREIGN KEY constraint failed")));
}

// A name that SQLite would read as a URI stays a plain file in the working
// directory.
TEST(ConnectFile, UriLikeNameIsPlainFile) {
  test::TempDir dir;
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  try {
    { auto con = connect("file:x.db?mode=memory"); }
    { auto con = connect("file:y.db"); }
  } catch (...) {
    std::filesystem::current_path(old_cwd);
    throw;
  }
  std::filesystem::current_path(old_cwd);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:x.db?mode=memory"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:y.db"));
}

TEST_F(Connect, PreparedFileIsLeftAsItWas) {
  test::insert_asset(m_db_path, {.id = "a1"});
  { auto con = connect(m_db_path); }
  const auto before = schema_objects(m_db_path);
  {
    auto con = connect(m_db_path);
    upsert_segment_row(con, "a1", "dog", "<svg/>", "{}");
  }
  { auto con = connect(m_db_path); }
  EXPECT_EQ(schema_objects(m_db_path), before);
  EXPECT_EQ(test::query_rows(m_db_path, "SELECT tag FROM asset_segments").size(), 1u);
}

TEST_F(Connect, TracksTransactionAndDiscardsItOnClose) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  Transaction tx(con);
  EXPECT_TRUE(con.in_transaction());
  set_status(con, "a1", AssetStatus::processing);
  con.close();
  EXPECT_FALSE(con.is_open());
  EXPECT_FALSE(con.in_transaction());
  con.close();
  EXPECT_EQ(ai_row("a1")->at("status"), "pending");
}

TEST_F(Connect, ForeignKeysAreEnforced) {
  auto con = connect(m_db_path);
  EXPECT_THAT([&] { upsert_segment_row(con, "ghost", "dog", std::nullopt, std::nullopt); },
              ThrowsMessage<std::runtime_error>(HasSubstr("FOREIGN KEY constraint failed")));
}

// In WAL mode the worker's own commits copy the log back into the database
// file once it is a quarter of SQLite's default long, so that a host keeping
// the default rarely pays for that copy inside its own writes. The host's
// connection stays open throughout, so no closing copies anything.
TEST_F(Connect, CopiesALongLogBackAfterItsOwnCommit) {
  test::insert_asset(m_db_path, {.id = "a1"});
  SQLite::Database host(m_db_path, SQLite::OPEN_READWRITE);
  host.exec("PRAGMA journal_mode=WAL");
  // A connection that has read in WAL mode keeps the log from being removed
  // (and copied) when the worker's connections close.
  (void)host.execAndGet("SELECT count(*) FROM assets");
  { auto con = connect(m_db_path); }
  const auto size_before = std::filesystem::file_size(m_db_path);
  {
    auto con = connect(m_db_path);
    // About 300 pages of 4 KiB in one commit.
    upsert_segment_row(con, "a1", "dog", std::string(1'200'000, 'x'), "{}");
  }
  EXPECT_GT(std::filesystem::file_size(m_db_path), size_before + 1'000'000);
}

// The lock wait is in force from the opening: a lock that goes away well
// within 5000 ms delays the set-up statements instead of failing them.
TEST_F(Connect, WaitsForLockHeldAtOpening) {
  test::HeldLock lock(m_db_path, test::HeldLock::Kind::exclusive);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.release();
  });
  EXPECT_NO_THROW({ auto con = connect(m_db_path); });
  releaser.join();
}

// The one slow test: a write lock that outlives the 5000 ms wait.
TEST_F(Connect, LockHeldPastWaitFailsAsLocked) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  test::HeldLock lock(m_db_path, test::HeldLock::Kind::write);
  const auto start = std::chrono::steady_clock::now();
  Transaction tx(con);
  EXPECT_THAT([&] { set_status(con, "a1", AssetStatus::processing); },
              ThrowsMessage<std::runtime_error>(HasSubstr("database is locked")));
  // It waited rather than failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(con.in_transaction());
}

// While open, the connection is the interrupt waker: an interrupt stops a
// running statement.
TEST_F(Connect, InterruptStopsRunningStatement) {
  reset_interrupt_for_tests();
  auto con = connect(m_db_path);
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    request_interrupt(SIGINT);
  });
  EXPECT_THAT(
      [&] {
        con.execute(
            "WITH RECURSIVE n(x) AS"
            " (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000000000)"
            " SELECT count(*) FROM n");
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("interrupted")));
  interrupter.join();
  reset_interrupt_for_tests();
}

// An interrupt also ends a lock wait early: the statement fails as locked
// long before the 5000 ms run out, and the caller sees the interrupt.
TEST_F(Connect, InterruptEndsLockWait) {
  reset_interrupt_for_tests();
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  test::HeldLock lock(m_db_path, test::HeldLock::Kind::write);
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    request_interrupt(SIGTERM);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT([&] { set_status(con, "a1", AssetStatus::processing); },
              ThrowsMessage<std::runtime_error>(HasSubstr("database is locked")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  interrupter.join();
  EXPECT_TRUE(interrupt_requested());
  reset_interrupt_for_tests();
}

}  // namespace
}  // namespace lorvane::store
