// The claim takes an asset only while its `asset_ai` row still holds the
// status and `updated_at` that the job query read: a row changed meanwhile,
// by another worker or by the host, is left exactly as the change left it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/store_fixture.hpp"
#include "tests/support/case_name.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using testing::MatchesRegex;

class JobClaim : public StoreTest {
 protected:
  Job next_job() {
    auto con = connect(m_db_path);
    auto job = fetch_next_job(con, read_eligibility(m_settings));
    EXPECT_TRUE(job.has_value());
    return job.value_or(Job{});
  }

  bool claim(const Job& job) {
    auto con = connect(m_db_path);
    Transaction tx(con);
    const bool claimed = claim_job(con, job);
    tx.commit();
    return claimed;
  }

  MapSettings m_settings;
};

TEST_F(JobClaim, TakesTheRowItRead) {
  test::insert_asset(m_db_path, {.id = "a1"},
                     test::AiRow{.caption = "old", .updated_at = "2024-05-01T12:00:00Z"});
  const Job job = next_job();
  EXPECT_EQ(job.seen.status, "pending");
  EXPECT_TRUE(claim(job));
  const auto row = ai_row("a1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("status"), "processing");
  EXPECT_THAT(row->at("updated_at").value_or(""),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{6})?Z"));
  EXPECT_EQ(row->at("caption"), "old");
}

struct ChangeCase {
  const char* what;
  const char* host_sql;  // run between the job query and the claim
};

class JobClaimAfterChange : public JobClaim, public testing::WithParamInterface<ChangeCase> {};

TEST_P(JobClaimAfterChange, LeavesTheChangedRowAlone) {
  test::insert_asset(m_db_path, {.id = "a1"}, test::AiRow{.updated_at = "2024-05-01T12:00:00Z"});
  const Job job = next_job();
  test::execute_sql(m_db_path, GetParam().host_sql);
  const auto before = ai_row("a1");
  EXPECT_FALSE(claim(job)) << GetParam().what;
  EXPECT_EQ(ai_row("a1"), before) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobClaimAfterChange,
    testing::Values(ChangeCase{"host finished it", "UPDATE asset_ai SET status = 'done'"},
                    ChangeCase{"host re-queued it",
                               "UPDATE asset_ai SET updated_at = '2024-06-01T00:00:00Z'"},
                    ChangeCase{"host cleared the stamp", "UPDATE asset_ai SET updated_at = NULL"},
                    ChangeCase{"another worker claimed it",
                               "UPDATE asset_ai SET status = 'processing', updated_at = "
                               "'2024-05-01T12:00:01.250000Z'"},
                    ChangeCase{"another worker finished it in between",
                               "UPDATE asset_ai SET status = 'pending',"
                               " updated_at = '2024-05-01T12:00:02Z'"},
                    ChangeCase{"host removed the row", "DELETE FROM asset_ai"}),
    [](const testing::TestParamInfo<ChangeCase>& info) {
      return test::case_name(info.param.what);
    });

// Two workers that read the same row: one claim wins, the other changes
// nothing.
TEST_F(JobClaim, OfTwoWorkersThatReadTheSameRowOneWins) {
  test::insert_asset(m_db_path, {.id = "a1"});
  const Job first = next_job();
  const Job second = next_job();
  EXPECT_TRUE(claim(first));
  const auto claimed = ai_row("a1");
  EXPECT_FALSE(claim(second));
  EXPECT_EQ(ai_row("a1"), claimed);
}

// A host may store its stamp as a number, a blob or nothing at all: the
// claim compares the value as it was read, storage class included, so it
// still takes the row (a text copy of a number would never match, and the
// asset would be lost to every claim).
TEST_F(JobClaim, TakesRowsWhateverTheStampsStorageClass) {
  test::execute_sql(m_db_path,
                    "DROP TABLE asset_ai;"
                    "CREATE TABLE asset_ai (asset_id TEXT PRIMARY KEY, status TEXT, caption TEXT,"
                    " tags_json TEXT, model_version TEXT, updated_at)");
  const char* stamps[] = {"NULL",    "1714564496", "1714564496.5", "'2024-05-01 12:00:00'",
                          "x'00ff'", "''"};
  for (const char* stamp : stamps) {
    test::execute_sql(m_db_path, "DELETE FROM asset_ai; DELETE FROM assets");
    test::insert_asset(m_db_path, {.id = "a1"}, std::nullopt);
    test::execute_sql(m_db_path, std::string("INSERT INTO asset_ai(asset_id, status, updated_at)"
                                             " VALUES ('a1', 'pending', ") +
                                     stamp + ")");
    EXPECT_TRUE(claim(next_job())) << stamp;
    EXPECT_EQ(ai_row("a1")->at("status"), "processing") << stamp;
  }
}

}  // namespace
}  // namespace lorvane::store
