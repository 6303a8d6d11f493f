// The processing lease: with LORVANE_PROCESSING_LEASE_SECONDS above 0, a
// "processing" asset is eligible only once its claim stamp lies further
// from now than the lease, in whatever form the stamp is written, and at
// once when the stamp reads as no time at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "tests/store/store_fixture.hpp"
#include "tests/support/case_name.hpp"
#include "worker/common/settings.hpp"
#include "worker/store/timestamps.hpp"

namespace lorvane::store {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::ThrowsMessage;

using Clock = std::chrono::system_clock;

// Stamp in the worker's own form from format_iso_utc, for now plus the offset, truncated to whole
// microseconds. A negative offset gives a claim made that long ago.
std::string worker_form(std::chrono::seconds from_now) {
  return format_iso_utc(std::chrono::floor<std::chrono::microseconds>(Clock::now() + from_now));
}

// Formats now plus the offset in UTC with the given strftime pattern. to_time_t drops any fraction
// of a second, and strftime's return count sets the string length.
std::string strftime_utc(std::chrono::seconds from_now, const char* format) {
  const std::time_t when = Clock::to_time_t(Clock::now() + from_now);
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

// The database's own form, 2024-05-01 12:34:56.
std::string database_form(std::chrono::seconds from_now) {
  return strftime_utc(from_now, "%Y-%m-%d %H:%M:%S");
}

// Local time two hours east of UTC, with its offset.
std::string east_offset_form(std::chrono::seconds from_now) {
  // Moving the clock two hours ahead before printing, then appending +02:00, writes the same
  // instant as local time east of UTC.
  return strftime_utc(from_now + 2h, "%Y-%m-%dT%H:%M:%S+02:00");
}

// Whole seconds since the epoch, as decimal text.
std::string epoch_seconds(std::chrono::seconds from_now) {
  return std::to_string(Clock::to_time_t(Clock::now() + from_now));
}

struct StampCase {
  const char* what;
  test::Text stamp;
  bool eligible;  // under a ten-minute lease
};

class ProcessingLease : public StoreTest {
 protected:
  // Inserts one asset with the given status and stamp, then reports whether a fetch on a new
  // connection under the fixture's settings returns it.
  bool eligible(const test::Text& stamp, const std::string& status = "processing") {
    test::insert_asset(m_db_path, {.id = "a1"}, test::AiRow{.status = status, .updated_at = stamp});
    auto con = connect(m_db_path);
    return fetch_next_job(con, read_eligibility(m_settings)).has_value();
  }

  // A 600-second lease, which is the ten minutes the cases below are measured against.
  MapSettings m_settings{{{"LORVANE_PROCESSING_LEASE_SECONDS", "600"}}};
};

class ProcessingLeaseStamps : public ProcessingLease,
                              public testing::WithParamInterface<StampCase> {};

TEST_P(ProcessingLeaseStamps, ClaimIsHandedOverOnlyOnceOlderThanTheLease) {
  EXPECT_EQ(eligible(GetParam().stamp), GetParam().eligible)
      << GetParam().what << ": " << GetParam().stamp.value_or("<null>");
}

// Against the 600-second lease, a stamp 10 seconds old is still held and one 3600 seconds old is
// free. Adding "000" to epoch seconds gives a value the cases treat as no time, so the claim is
// free at once, as with null, empty and free text. Distance counts either way: 10 seconds ahead is
// fresh, while a zoneless stamp two hours ahead is past the lease.
INSTANTIATE_TEST_SUITE_P(
    StampForms, ProcessingLeaseStamps,
    testing::Values(StampCase{"worker form, fresh", worker_form(-10s), false},
                    StampCase{"worker form, past the lease", worker_form(-3600s), true},
                    StampCase{"worker form at a whole second, fresh",
                              strftime_utc(-10s, "%Y-%m-%dT%H:%M:%SZ"), false},
                    StampCase{"database form, fresh", database_form(-10s), false},
                    StampCase{"database form, past the lease", database_form(-3600s), true},
                    StampCase{"zone offset, fresh", east_offset_form(-10s), false},
                    StampCase{"zone offset, past the lease", east_offset_form(-3600s), true},
                    StampCase{"epoch seconds, fresh", epoch_seconds(-10s), false},
                    StampCase{"epoch seconds, past the lease", epoch_seconds(-3600s), true},
                    StampCase{"epoch milliseconds: no time", epoch_seconds(-10s) + "000", true},
                    StampCase{"null: no time", std::nullopt, true},
                    StampCase{"empty: no time", "", true},
                    StampCase{"other text: no time", "yesterday", true},
                    StampCase{"a little ahead of the clock", worker_form(10s), false},
                    StampCase{"local time east of UTC without zone", database_form(2h), true}),
    [](const testing::TestParamInfo<StampCase>& info) { return test::case_name(info.param.what); });

// The lease applies only to processing. A pending asset stamped one second ago is still picked.
TEST_F(ProcessingLease, OtherStatusesAreNotLeased) {
  EXPECT_TRUE(eligible(worker_form(-1s), "pending"));
}

// "claimed" has the older stamp and would come first by order. Under the lease it is skipped, and
// the pending asset is returned instead.
TEST_F(ProcessingLease, SkipsAFreshClaimForTheNextEligibleAsset) {
  test::insert_asset(m_db_path, {.id = "claimed"},
                     test::AiRow{.status = "processing", .updated_at = worker_form(-5s)});
  test::insert_asset(m_db_path, {.id = "newer"}, test::AiRow{.updated_at = worker_form(0s)});
  auto con = connect(m_db_path);
  const auto job = fetch_next_job(con, read_eligibility(m_settings));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->asset_id, "newer");
}

struct LeaseValueCase {
  std::optional<std::string> value;
  bool fresh_claim_eligible;
};

TEST_F(ProcessingLease, NoneOrNotAboveZeroKeepsEveryClaimEligible) {
  // An absent setting, "0", or a negative value with spaces around it turns the lease off, so a
  // claim two seconds old is picked. "90.5", "1e3" and "inf" count as positive leases and hold it.
  const LeaseValueCase cases[] = {{std::nullopt, true}, {"0", true},    {" -5 ", true},
                                  {"90.5", false},      {"1e3", false}, {"inf", false}};
  for (const auto& c : cases) {
    // Emptying both tables between cases means each check sees exactly one asset.
    test::execute_sql(m_db_path, "DELETE FROM asset_ai; DELETE FROM assets");
    if (c.value) {
      m_settings.set("LORVANE_PROCESSING_LEASE_SECONDS", *c.value);
    } else {
      m_settings.unset("LORVANE_PROCESSING_LEASE_SECONDS");
    }
    EXPECT_EQ(eligible(worker_form(-2s)), c.fresh_claim_eligible) << c.value.value_or("<unset>");
  }
}

TEST_F(ProcessingLease, NotANumberFailsNamingTheSetting) {
  // Values that are not numbers, including empty text and "nan", raise SettingError. Its message
  // quotes the setting name and the raw value inside single quotes.
  for (const char* value : {"", "nan", "ten", "10s"}) {
    m_settings.set("LORVANE_PROCESSING_LEASE_SECONDS", value);
    auto con = connect(m_db_path);
    EXPECT_THAT([&] { (void)fetch_next_job(con, read_eligibility(m_settings)); },
                ThrowsMessage<SettingError>(
                    HasSubstr(std::string("LORVANE_PROCESSING_LEASE_SECONDS='") + value + "'")));
  }
}

}  // namespace
}  // namespace lorvane::store
