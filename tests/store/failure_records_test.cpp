/*
 * Checks the asset_failures records written with an outcome: their fields, the bound on a reason,
 * the transient_in_row streak of re-queues, the cap per asset, their removal with the asset, and
 * the readers, also on a file without the table. The fixture seeds a1 older than b2.
 * take_and_record runs the job query, the claim and the outcome's transaction in the worker loop's
 * order, so each call takes the oldest eligible asset. A re-queue's new stamp sends that asset
 * behind the others.
 */
#include "worker/store/failure_records.hpp"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/store_fixture.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class FailureRecords : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    test::insert_asset(m_db_path, {.id = "a1"}, test::AiRow{.updated_at = "2024-01-01T00:00:00Z"});
    test::insert_asset(m_db_path, {.id = "b2"}, test::AiRow{.updated_at = "2024-01-02T00:00:00Z"});
    // The connection opens only once both assets exist, and it lives in an optional so that SetUp
    // can create it.
    m_con.emplace(connect(m_db_path));
  }

  // What the loop does for the oldest eligible asset: the job query, the
  // claim, and the outcome's transaction with its record.
  std::optional<FailureRecord> take_and_record(AssetStatus outcome, const std::string& reason) {
    const std::optional<Job> job = fetch_next_job(*m_con, {});
    EXPECT_TRUE(job.has_value());
    {
      Transaction claim(*m_con);
      EXPECT_TRUE(claim_job(*m_con, *job));
      claim.commit();
    }
    Transaction transaction(*m_con);
    // record_failure follows write_results inside the same transaction; the first test finds the
    // record's recorded_at equal to the updated_at the outcome gave the asset.
    write_results(*m_con, job->asset_id, "", {}, outcome, "lorvane_station");
    auto record = record_failure(*m_con, *job, outcome, reason, "lorvane_station");
    transaction.commit();
    return record;
  }

  // The transient_in_row of each of the asset's records, newest first as failure_records_of
  // returns them, so ElementsAre(2, 1) means the latest re-queue was the second in a row.
  std::vector<std::int64_t> streaks(const std::string& asset_id) {
    std::vector<std::int64_t> out;
    for (const FailureRecord& r : failure_records_of(m_con->db(), asset_id)) {
      out.push_back(r.transient_in_row);
    }
    return out;
  }

  std::optional<Connection> m_con;
};

TEST_F(FailureRecords, RecordCarriesTheOutcomeStampReasonAndModel) {
  const auto record = take_and_record(AssetStatus::failed, "station caption failed: 500 boom");
  ASSERT_TRUE(record.has_value());
  const auto rows = test::query_rows(m_db_path, "SELECT * FROM asset_failures");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("asset_id"), "a1");
  EXPECT_EQ(rows[0].at("outcome"), "failed");
  EXPECT_EQ(rows[0].at("reason"), "station caption failed: 500 boom");
  EXPECT_EQ(rows[0].at("model_version"), "lorvane_station");
  EXPECT_EQ(rows[0].at("transient_in_row"), "0");
  // The time is the stamp the outcome gave the asset.
  EXPECT_EQ(rows[0].at("recorded_at"), ai_row("a1")->at("updated_at"));
  EXPECT_EQ(record->recorded_at, rows[0].at("recorded_at"));
}

TEST_F(FailureRecords, ReasonIsBoundedAtACharacterBoundary) {
  // One ASCII byte is followed by two-byte é characters, so any cut between whole characters
  // leaves an odd number of bytes.
  std::string text = "y";
  while (text.size() < 2 * k_failure_reason_max_bytes) {
    text += "\xc3\xa9";  // é
  }
  const auto record = take_and_record(AssetStatus::failed, text);
  ASSERT_TRUE(record.has_value());
  // The extra 40 bytes leave room for the marker, which begins " ... [" and ends "more bytes]".
  EXPECT_LE(record->reason.size(), k_failure_reason_max_bytes + 40);
  EXPECT_THAT(record->reason, HasSubstr("more bytes]"));
  // Cut between characters: what is kept before the marker is whole.
  const std::string kept = record->reason.substr(0, record->reason.find(" ... ["));
  // kept is "y" plus n whole é characters, 1 + 2n bytes, so its size minus one is even; a cut
  // inside an é would make it odd.
  EXPECT_EQ((kept.size() - 1) % 2, 0u);
}

TEST_F(FailureRecords, RequeuesInARowCountUpUntilSomethingElseTouchesTheAsset) {
  // a1 is re-queued twice in a row, then fails: 1, 2, then 2 before it.
  ASSERT_TRUE(take_and_record(AssetStatus::pending, "queue is full"));
  // b2 is older now and comes first; a1 waits untouched behind it.
  ASSERT_TRUE(take_and_record(AssetStatus::pending, "b2 busy"));
  // b2's re-queue stamped it after a1's, so a1 is the oldest again and is taken here; its
  // untouched streak reaches 2.
  ASSERT_TRUE(take_and_record(AssetStatus::pending, "queue is full"));
  EXPECT_THAT(streaks("a1"), ElementsAre(2, 1));
  ASSERT_TRUE(take_and_record(AssetStatus::pending, "b2 busy"));
  EXPECT_THAT(streaks("b2"), ElementsAre(2, 1));

  // The host changes a1 after its re-queue: the next re-queue starts again.
  test::execute_sql(
      m_db_path, "UPDATE asset_ai SET updated_at = '2000-01-01T00:00:00Z' WHERE asset_id = 'a1'");
  // The 2000 stamp makes a1 the oldest eligible asset, so it is taken here, and its new record
  // starts at 1.
  ASSERT_TRUE(take_and_record(AssetStatus::pending, "queue is full"));
  EXPECT_THAT(streaks("a1"), ElementsAre(1, 2, 1));

  // A failure right after re-queues counts them; the next re-queue starts at 1.
  test::execute_sql(
      m_db_path, "UPDATE asset_ai SET updated_at = '2000-01-01T00:00:00Z' WHERE asset_id = 'b2'");
  ASSERT_TRUE(take_and_record(AssetStatus::failed, "bad answer"));
  // b2's failure records 0, because the host changed b2 between its last re-queue and this
  // failure.
  EXPECT_EQ(failure_records_of(m_con->db(), "b2").front().transient_in_row, 0);
  ASSERT_TRUE(
      take_and_record(AssetStatus::pending, "queue is full"));  // a1, then b2 is not eligible
  // a1 is the only eligible asset; its re-queues at 1 and 2 stand untouched, so the failure
  // records 2.
  ASSERT_TRUE(take_and_record(AssetStatus::failed, "bad answer"));
  EXPECT_THAT(streaks("a1"), ElementsAre(2, 2, 1, 2, 1));
}

TEST_F(FailureRecords, EachAssetKeepsItsNewestRecordsOnly) {
  test::execute_sql(m_db_path, "UPDATE asset_ai SET status = 'done' WHERE asset_id = 'b2'");
  take_and_record(AssetStatus::failed, "b2 is done: this is a1");
  test::execute_sql(m_db_path,
                    "UPDATE asset_ai SET status = 'pending' WHERE asset_id = 'b2';"
                    "UPDATE asset_ai SET status = 'done' WHERE asset_id = 'a1'");
  // Only b2 is eligible, so every call re-queues it; tries 0 to 2 become the three oldest records
  // and fall beyond the cap.
  for (std::size_t i = 0; i < k_failure_records_kept + 3; ++i) {
    take_and_record(AssetStatus::pending, "try " + std::to_string(i));
  }
  const auto b2 = failure_records_of(m_con->db(), "b2");
  ASSERT_EQ(b2.size(), k_failure_records_kept);
  EXPECT_EQ(b2.front().reason, "try " + std::to_string(k_failure_records_kept + 2));
  EXPECT_EQ(b2.back().reason, "try 3");
  // The streak counts every re-queue in a row, including the three whose records were dropped.
  EXPECT_EQ(b2.front().transient_in_row, static_cast<std::int64_t>(k_failure_records_kept + 3));
  // Another asset's records stay.
  EXPECT_EQ(failure_records_of(m_con->db(), "a1").size(), 1u);
}

TEST_F(FailureRecords, AssetDeletedMeanwhileGetsNoRecordAndNothingFails) {
  const std::optional<Job> job = fetch_next_job(*m_con, {});
  // The asset is deleted between the job query and the outcome.
  test::execute_sql(
      m_db_path, "DELETE FROM asset_ai WHERE asset_id = 'a1'; DELETE FROM assets WHERE id = 'a1'");
  Transaction transaction(*m_con);
  write_results(*m_con, "a1", "", {}, AssetStatus::failed, "m");
  EXPECT_FALSE(record_failure(*m_con, *job, AssetStatus::failed, "gone", "m").has_value());
  transaction.commit();
  EXPECT_THAT(failure_records_of(m_con->db(), "a1"), IsEmpty());
}

TEST_F(FailureRecords, RecordsGoWithTheirAsset) {
  take_and_record(AssetStatus::failed, "boom");
  // Deleting the asset with foreign keys enforced leaves none of its failure records behind.
  test::execute_sql(
      m_db_path,
      "PRAGMA foreign_keys = ON; DELETE FROM asset_ai WHERE asset_id = 'a1';"
      " DELETE FROM asset_search WHERE asset_id = 'a1'; DELETE FROM assets WHERE id = 'a1'");
  EXPECT_FALSE(test::query_row(m_db_path, "SELECT 1 AS x FROM asset_failures").has_value());
}

TEST_F(FailureRecords, ReadersPickNewestByOutcomeAndStandingRequeues) {
  take_and_record(AssetStatus::failed, "a1 failed");  // a1 failed
  take_and_record(AssetStatus::pending, "b2 waits");  // b2 re-queued
  take_and_record(AssetStatus::pending, "b2 waits again");
  SQLite::Database& db = m_con->db();

  // zz has no record and is absent from the map rather than mapped to an empty entry.
  const auto newest = newest_failure_records(db, {"a1", "b2", "zz"});
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest.at("a1").reason, "a1 failed");
  EXPECT_EQ(newest.at("b2").reason, "b2 waits again");
  // Asking only for failed outcomes drops b2, whose records are all re-queues.
  const auto failed = newest_failure_records(db, {"a1", "b2"}, AssetStatus::failed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.at("a1").outcome, "failed");

  // Only b2 stands, since a1's newest record is a failure; b2's two re-queues give it a streak of
  // 2.
  auto standing = standing_requeues(db, 10);
  ASSERT_EQ(standing.size(), 1u);
  EXPECT_EQ(standing[0].asset_id, "b2");
  EXPECT_EQ(standing[0].transient_in_row, 2);
  // Once anything changes the asset (here the claim), its re-queue no longer stands.
  test::execute_sql(m_db_path, "UPDATE asset_ai SET status = 'processing' WHERE asset_id = 'b2'");
  EXPECT_THAT(standing_requeues(db, 10), IsEmpty());
}

// A host file that no worker has connected to has no asset_failures table; each reader returns
// empty instead of throwing, here on a read-only connection.
TEST(FailureRecordsWithoutTable, ReadersFindNothing) {
  test::TempDir dir;
  const std::string path = dir.file("host.sqlite3");
  test::create_host_database(path);
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  EXPECT_FALSE(has_failure_records(db));
  EXPECT_THAT(newest_failure_records(db, {"a1"}), IsEmpty());
  EXPECT_THAT(standing_requeues(db, 5), IsEmpty());
  EXPECT_THAT(failure_records_of(db, "a1"), IsEmpty());
}

}  // namespace
}  // namespace lorvane::store
