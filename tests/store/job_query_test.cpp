/*
 * Exercises fetch_next_job against a database built by StoreTest. It checks which asset row comes
 * back, which rows the Eligibility read from settings admits, and the order in which eligible
 * assets are handed out. It also covers hosts whose schema lacks the trash column or a table. The
 * JobQuery fixture's next_id opens a new connection on each call, so every lookup sees what
 * earlier steps wrote through other connections or test::execute_sql. Several tests take an asset
 * out of the queue between calls by marking it done or failed, then check which id comes next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/store_fixture.hpp"
#include "tests/support/case_name.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;
class JobQuery : public StoreTest {
 protected:
  // Reduces fetch_next_job's result to the chosen asset id, or nullopt when nothing is eligible,
  // so tests can compare queue order by id alone.
  std::optional<std::string> next_id(const Eligibility& eligibility = {}) {
    auto con = connect(m_db_path);
    const auto job = fetch_next_job(con, eligibility);
    // Whether or not a job was found, the fetch must not leave a transaction open on the
    // connection it was given.
    EXPECT_FALSE(con.in_transaction());
    if (!job) {
      return std::nullopt;
    }
    return job->asset_id;
  }
};

TEST_F(JobQuery, ReturnsEveryFieldOfTheAsset) {
  // original_name is stored as null so the check below shows that a null column comes back as an
  // empty optional.
  test::insert_asset(m_db_path, {.id = "a1",
                                 .project_id = "p9",
                                 .original_name = std::nullopt,
                                 .mime_type = "image/png",
                                 .storage_path = "/data/p9/files/x.png",
                                 .storage_url = "/u/x.png",
                                 .sha256 = "abc"});
  auto con = connect(m_db_path);
  const auto job = fetch_next_job(con, {});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->asset_id, "a1");
  EXPECT_EQ(job->project_id, "p9");
  EXPECT_EQ(job->original_name, std::nullopt);
  EXPECT_EQ(job->mime_type, "image/png");
  EXPECT_EQ(job->storage_path, "/data/p9/files/x.png");
  EXPECT_EQ(job->storage_url, "/u/x.png");
  EXPECT_EQ(job->sha256, "abc");
}

TEST_F(JobQuery, NothingWhenNoAssetIsEligible) { EXPECT_EQ(next_id(), std::nullopt); }

// One row of the eligibility table: the asset_ai status and the asset mime_type (either may be
// null), the retry setting, and whether the asset should be picked.
struct EligibilityCase {
  test::Text status;
  test::Text mime_type;
  std::optional<std::string> retry_failed;  // LORVANE_RETRY_FAILED, or unset
  bool eligible;
};

class JobQueryEligibility : public JobQuery, public testing::WithParamInterface<EligibilityCase> {};

TEST_P(JobQueryEligibility, ByStatusTypeAndRetrySetting) {
  const auto& c = GetParam();
  MapSettings settings;
  // An unset optional leaves the setting absent, which is a separate case from setting it to the
  // empty string.
  if (c.retry_failed) {
    settings.set("LORVANE_RETRY_FAILED", *c.retry_failed);
  }
  test::insert_asset(m_db_path, {.id = "a1", .mime_type = c.mime_type},
                     test::AiRow{.status = c.status});
  // The message prints every field, so a failing row can be told apart even when a value is null
  // or unset.
  EXPECT_EQ(next_id(read_eligibility(settings)).has_value(), c.eligible)
      << "status=" << c.status.value_or("<null>") << " mime=" << c.mime_type.value_or("<null>")
      << " retry=" << c.retry_failed.value_or("<unset>");
}

// The cases expect status to match exactly, so "Pending" is refused and done is never picked. A
// failed asset needs the retry setting, and of the values tried only "1", "TRUE" and "Yes" enable
// it, while "on" and "" do not. The mime type must start with "image/" in any case: "IMAGE/PNG"
// and bare "image/" pass, but "image", "application/image/png" and null fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobQueryEligibility,
    testing::Values(EligibilityCase{"pending", "image/jpeg", std::nullopt, true},
                    EligibilityCase{"processing", "image/jpeg", std::nullopt, true},
                    EligibilityCase{"failed", "image/jpeg", std::nullopt, false},
                    EligibilityCase{"failed", "image/jpeg", "1", true},
                    EligibilityCase{"failed", "image/jpeg", "TRUE", true},
                    EligibilityCase{"failed", "image/jpeg", "Yes", true},
                    EligibilityCase{"failed", "image/jpeg", "on", false},
                    EligibilityCase{"failed", "image/jpeg", "", false},
                    EligibilityCase{"done", "image/jpeg", "1", false},
                    EligibilityCase{"Pending", "image/jpeg", std::nullopt, false},
                    EligibilityCase{std::nullopt, "image/jpeg", std::nullopt, false},
                    EligibilityCase{"pending", "IMAGE/PNG", std::nullopt, true},
                    EligibilityCase{"pending", "image/", std::nullopt, true},
                    EligibilityCase{"pending", "video/mp4", std::nullopt, false},
                    EligibilityCase{"pending", "image", std::nullopt, false},
                    EligibilityCase{"pending", "application/image/png", std::nullopt, false},
                    EligibilityCase{"pending", std::nullopt, std::nullopt, false}),
    [](const testing::TestParamInfo<EligibilityCase>& info) {
      const auto& c = info.param;
      // Each generated test name is built from the case's values, so a failure names the
      // combination that broke.
      return test::case_name(c.status, c.mime_type, "retry", c.retry_failed);
    });

TEST_F(JobQuery, SkipsTrashedAssetsAndAssetsWithoutAiRow) {
  // The trashed asset gets a very old stamp, so it would head the queue if the deleted_at filter
  // were not applied.
  test::insert_asset(m_db_path, {.id = "trashed", .deleted_at = "2024-01-01T00:00:00Z"},
                     test::AiRow{.updated_at = "2000-01-01T00:00:00Z"});
  test::insert_asset(m_db_path, {.id = "no-ai"}, std::nullopt);
  EXPECT_EQ(next_id(), std::nullopt);
  test::insert_asset(m_db_path, {.id = "live"});
  EXPECT_EQ(next_id(), "live");
}

// Stamps are ordered as raw text, not as parsed times. The expected order puts the null stamp
// first. Next comes the database form, because the space after the day sorts below 'T'. Then
// ".500000Z" comes before "Z", because '.' (0x2E) sorts below 'Z' (0x5A), even though the half
// second is later in time.
TEST_F(JobQuery, OldestStampFirstInByteOrder) {
  // Inserted newest first, so the order cannot come from insertion.
  test::insert_asset(m_db_path, {.id = "whole-second"},
                     test::AiRow{.updated_at = "2024-05-01T12:00:00Z"});
  test::insert_asset(m_db_path, {.id = "half-second"},
                     test::AiRow{.updated_at = "2024-05-01T12:00:00.500000Z"});
  test::insert_asset(m_db_path, {.id = "database-form"},
                     test::AiRow{.updated_at = "2024-05-01 12:00:00"});
  test::insert_asset(m_db_path, {.id = "never-stamped"}, test::AiRow{.updated_at = std::nullopt});

  for (const char* expected : {"never-stamped", "database-form", "half-second", "whole-second"}) {
    EXPECT_EQ(next_id(), expected);
    // Marking each fetched asset done takes it out of the queue, so the next pass sees the
    // following one.
    test::execute_sql(m_db_path, std::string("UPDATE asset_ai SET status = 'done'"
                                             " WHERE asset_id = '") +
                                     expected + "'");
  }
  EXPECT_EQ(next_id(), std::nullopt);
}

TEST_F(JobQuery, RetriedFailureWaitsBehindOlderAssets) {
  // Retrying failed assets does not move them to the front of the queue; they are still ordered
  // only by their stamp.
  const Eligibility retry{RetryFailed::yes};
  test::insert_asset(m_db_path, {.id = "failed"},
                     test::AiRow{.status = "failed", .updated_at = "2024-01-01T00:00:00Z"});
  test::insert_asset(m_db_path, {.id = "older"}, test::AiRow{.updated_at = "2024-02-01T00:00:00Z"});
  EXPECT_EQ(next_id(retry), "failed");
  {
    auto con = connect(m_db_path);
    Transaction transaction(con);
    // write_results renews updated_at to the current time, which puts the still-eligible failed
    // asset behind "older", whose stamp is now the earlier one.
    write_results(con, "failed", "", {}, AssetStatus::failed, "m");
    transaction.commit();
  }
  EXPECT_EQ(next_id(retry), "older");
}

// Any SQL error other than the missing trash column, such as a dropped asset_ai table, reaches the
// caller as std::runtime_error carrying the database's message.
TEST_F(JobQuery, OtherFailuresPropagate) {
  test::execute_sql(m_db_path, "DROP TABLE asset_ai");
  auto con = connect(m_db_path);
  EXPECT_THAT([&] { (void)fetch_next_job(con, {}); },
              ThrowsMessage<std::runtime_error>(HasSubstr("no such table: asset_ai")));
}

// Fixture whose host schema has no deleted_at column on assets.
class JobQueryWithoutTrash : public JobQuery {
 protected:
  test::HostSchema schema() const override { return test::HostSchema::without_deleted_at; }
};

TEST_F(JobQueryWithoutTrash, SameJobsAsHostWithNothingDeleted) {
  test::insert_asset(m_db_path, {.id = "b"}, test::AiRow{.updated_at = "2024-05-02T00:00:00Z"});
  test::insert_asset(m_db_path, {.id = "a"}, test::AiRow{.updated_at = "2024-05-01T00:00:00Z"});
  auto con = connect(m_db_path);
  // Every call tries the trash filter first and falls back again.
  for (int call = 0; call < 2; ++call) {
    const auto job = fetch_next_job(con, {});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->asset_id, "a");
    // This is the sha256 that test::insert_asset fills in by default, which shows the fallback
    // query still returns every field.
    EXPECT_EQ(job->sha256, "1a2b3c4d5e6f");
  }
  // Marking "a" done through the same connection shows that the fallback query still applies the
  // status filter and ordering.
  set_status(con, "a", AssetStatus::done);
  EXPECT_EQ(fetch_next_job(con, {})->asset_id, "b");
}

// Only a missing `deleted_at` leads to the fallback.
TEST_F(JobQueryWithoutTrash, OtherMissingColumnPropagates) {
  test::insert_asset(m_db_path, {.id = "a"});
  // On a schema already missing deleted_at, dropping sha256 makes the query fail on a different
  // column, named with its "a." alias, and that error must reach the caller.
  test::execute_sql(m_db_path, "ALTER TABLE assets DROP COLUMN sha256");
  auto con = connect(m_db_path);
  EXPECT_THAT([&] { (void)fetch_next_job(con, {}); },
              ThrowsMessage<std::runtime_error>(HasSubstr("no such column: a.sha256")));
}

}  // namespace
}  // namespace lorvane::store
