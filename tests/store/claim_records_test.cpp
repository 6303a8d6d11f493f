// Claim records and the eligibility of a "processing" asset among several
// workers: an asset a running worker holds is never taken; one whose
// claimer is known and gone is taken at once, lease or not; the lease
// decides only for an asset whose claimer is unknown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/store/store_fixture.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/timestamps.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using namespace std::chrono_literals;

std::string seconds_ago(std::chrono::seconds ago) {
  return format_iso_utc(
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now() - ago));
}

class ClaimRecordTable : public StoreTest {};

TEST_F(ClaimRecordTable, LatestClaimIsTheOneThatHolds) {
  test::insert_asset(m_db_path, {.id = "a1"});
  test::insert_asset(m_db_path, {.id = "a2"});
  auto con = connect(m_db_path);
  EXPECT_FALSE(claim_holds(con, "a1", "mine"));  // never claimed
  record_claim(con, "a1", "mine", "100.lock");
  record_claim(con, "a2", "mine-too", "100.lock");
  EXPECT_TRUE(claim_holds(con, "a1", "mine"));
  record_claim(con, "a1", "another worker's", "200.lock");
  EXPECT_FALSE(claim_holds(con, "a1", "mine"));
  EXPECT_TRUE(claim_holds(con, "a1", "another worker's"));

  // The re-queue's claim replaces both, with no holder.
  supersede_claims(con, {"a1", "a2"}, "requeue-1");
  EXPECT_FALSE(claim_holds(con, "a1", "another worker's"));
  EXPECT_FALSE(claim_holds(con, "a2", "mine-too"));
  const auto rows = test::query_rows(
      m_db_path, "SELECT asset_id, claim, holder FROM asset_claims ORDER BY asset_id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("claim"), "requeue-1");
  EXPECT_EQ(rows[0].at("holder"), "");

  // The host deleting the asset leaves the record: a late worker still finds
  // the newer claim, and a host's delete never takes a claim.
  record_claim(con, "a2", "mine-again", "100.lock");
  test::execute_sql(m_db_path,
                    "PRAGMA foreign_keys = ON; DELETE FROM asset_ai WHERE asset_id = 'a2';"
                    " DELETE FROM assets WHERE id = 'a2'");
  EXPECT_TRUE(claim_holds(con, "a2", "mine-again"));
}

TEST_F(ClaimRecordTable, IdsAreFreshAndTheReQueueLeavesAnOlderFileAlone) {
  const std::string first = new_claim_id();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_claim_id(), first);

  // A file no worker has connected to since claims were recorded: the
  // re-queue's claim changes nothing and does not fail.
  auto con = open_existing(m_db_path);
  EXPECT_NO_THROW(supersede_claims(con, {"a1"}, "requeue-1"));
  EXPECT_FALSE(
      test::query_row(m_db_path, "SELECT name FROM sqlite_master WHERE name = 'asset_claims'"));
}

// One "processing" asset claimed a little while ago, as seen by another
// worker's job query.
struct HolderCase {
  const char* what;
  std::optional<std::string> lease;   // LORVANE_PROCESSING_LEASE_SECONDS
  std::optional<std::string> holder;  // the claim record's holder; none: no record
  bool held;                          // a running worker's record names it
  bool eligible;
};

class ProcessingHolder : public StoreTest, public testing::WithParamInterface<HolderCase> {};

TEST_P(ProcessingHolder, DecidesBeforeTheLease) {
  const HolderCase& c = GetParam();
  test::insert_asset(m_db_path, {.id = "claimed"},
                     test::AiRow{.status = "processing", .updated_at = seconds_ago(5s)});
  auto con = connect(m_db_path);
  if (c.holder) {
    record_claim(con, "claimed", "a claim", *c.holder);
  }
  MapSettings settings;
  if (c.lease) {
    settings.set("LORVANE_PROCESSING_LEASE_SECONDS", *c.lease);
  }
  Eligibility eligibility = read_eligibility(settings);
  eligibility.claim_records = ClaimRecords::present;
  if (c.held) {
    eligibility.held = {"elsewhere", "claimed"};
  }
  EXPECT_EQ(fetch_next_job(con, eligibility).has_value(), c.eligible);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessingHolder,
    testing::Values(HolderCase{"NoLeaseNoHolder", std::nullopt, std::nullopt, false, true},
                    HolderCase{"NoLeaseHeld", std::nullopt, "100.lock", true, false},
                    HolderCase{"NoLeaseHolderGone", std::nullopt, "100.lock", false, true},
                    HolderCase{"LeaseHeld", "1", "100.lock", true, false},
                    HolderCase{"LeaseHeldWithoutRecord", "1", std::nullopt, true, false},
                    HolderCase{"LeaseHolderGone", "600", "100.lock", false, true},
                    HolderCase{"EndlessLeaseHolderGone", "inf", "100.lock", false, true},
                    HolderCase{"LeaseHolderUnknownNoFile", "600", "", false, false},
                    HolderCase{"LeaseHolderUnknownNoRecord", "600", std::nullopt, false, false},
                    HolderCase{"LeaseRunOutHolderUnknown", "1", std::nullopt, false, true}),
    [](const testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.what); });

TEST_F(ClaimRecordTable, HeldAssetsGiveWayToTheNextOneAndPendingOnesStayEligible) {
  test::insert_asset(m_db_path, {.id = "held"},
                     test::AiRow{.status = "processing", .updated_at = "2024-01-01T00:00:00Z"});
  test::insert_asset(m_db_path, {.id = "re-queued"},
                     test::AiRow{.status = "pending", .updated_at = "2024-01-02T00:00:00Z"});
  test::insert_asset(m_db_path, {.id = "next"},
                     test::AiRow{.status = "pending", .updated_at = "2024-01-03T00:00:00Z"});
  auto con = connect(m_db_path);
  Eligibility eligibility;
  eligibility.claim_records = ClaimRecords::present;
  // An id with a quotation mark and a line break travels as JSON text.
  eligibility.held = {"held", "re-queued", "odd \"id\"\n"};
  // A pending asset a worker's record still names (a re-queue of an asset
  // in hand) is not held: that worker will write nothing of it.
  auto job = fetch_next_job(con, eligibility);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->asset_id, "re-queued");
  test::execute_sql(m_db_path, "UPDATE asset_ai SET status = 'done' WHERE asset_id = 're-queued'");
  job = fetch_next_job(con, eligibility);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->asset_id, "next");
}

}  // namespace
}  // namespace lorvane::store
