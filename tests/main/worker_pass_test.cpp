// One pass of the loop in the test process: the real store on a real file,
// real live-worker files for this worker and for "another" one (a second
// presence of the same process, with its own file and lock), a scripted
// provider, and the sleeps recorded instead of slept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_provider.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/main/presence_folder.hpp"
#include "worker/main/worker_loop.hpp"
#include "worker/main/worker_presence.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/claim_records.hpp"

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// How many of this process's descriptors have `path` open.
int open_descriptors(const std::string& path) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == fs::path(path)) {
      ++count;
    }
  }
  return count;
}

class WorkerPass : public testing::Test {
 protected:
  void SetUp() override {
    test::create_host_database(m_db);
    fs::create_directories(m_dir.path() / "files");
    std::ofstream(m_dir.file("files/a.jpg")) << "not really a picture";
    m_startup.db_path = m_db;
    m_startup.poll_seconds = 0.5;
    auto provider = std::make_unique<test::ScriptedProvider>();
    m_provider = provider.get();
    m_startup.provider = std::move(provider);
    m_settings.set("LORVANE_EMBEDDING_MODEL", "");
    m_settings.set("LORVANE_GENERATE_NAMES", "0");
    m_settings.set("HF_HUB_OFFLINE", "1");
  }

  void add(const std::string& id, const std::string& status, const std::string& updated_at) {
    test::insert_asset(
        m_db, {.id = id, .original_name = id + ".jpg", .storage_path = m_dir.file("files/a.jpg")},
        test::AiRow{.status = status, .updated_at = updated_at});
  }

  // One pass; returns its log lines.
  std::string pass() {
    testing::internal::CaptureStdout();
    try {
      run_pass(m_startup, m_settings, m_embedder, m_self, m_row, [this](double s) { on_sleep(s); });
    } catch (...) {
      (void)testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }

  std::int64_t clock_of_self() {
    if (m_between_read_and_claim) {
      std::exchange(m_between_read_and_claim, nullptr)();
    }
    return m_now;
  }

  void on_sleep(double seconds) {
    m_slept.push_back(seconds);
    m_open_while_sleeping.push_back(open_descriptors(fs::canonical(m_db).string()));
    std::ifstream in(m_self.file());
    std::stringstream text;
    text << in.rdbuf();
    m_file_while_sleeping.push_back(parse_presence(text.str()).value_or(PresenceRecord{}));
  }

  [[nodiscard]] test::Text status(const std::string& id) const {
    return test::query_row(m_db, "SELECT status FROM asset_ai WHERE asset_id = ?", {id})
        ->at("status");
  }

  test::TempDir m_dir;
  std::string m_db = m_dir.file("lib.sqlite3");
  std::ostringstream m_err;
  std::int64_t m_now = 5000;
  std::function<void()> m_between_read_and_claim;  // before m_self, whose clock reads it
  // The clock is read when the pass names the asset it is about to claim,
  // after its job query and before its claim transaction: the moment for
  // `m_between_read_and_claim` to act.
  WorkerPresence m_self{m_db, "self", [this] { return clock_of_self(); }, m_err};
  WorkerPresence m_other{m_db, "other", [this] { return m_now; }, m_err};
  Startup m_startup;
  test::ScriptedProvider* m_provider = nullptr;
  MapSettings m_settings;
  enrich::CaptionEmbedder m_embedder{m_settings};
  RequeueRow m_row;
  std::vector<double> m_slept;
  std::vector<int> m_open_while_sleeping;
  std::vector<PresenceRecord> m_file_while_sleeping;
};

// Another worker comes to hold the asset after this pass's job query read
// the live-worker records and before its claim: the claim reads them again
// under the write lock and gives the asset up, with no line and nothing
// written; the next pass takes the next asset.
TEST_F(WorkerPass, AnAssetHeldSinceTheJobQueryIsNotClaimed) {
  ASSERT_TRUE(m_self.active() && m_other.active()) << m_err.str();
  add("a1", "processing", "2024-05-01T12:00:00Z");
  add("a2", "pending", "2999-01-01T00:00:00Z");
  m_between_read_and_claim = [this] { m_other.holding("a1"); };

  EXPECT_EQ(pass(), "");
  EXPECT_FALSE(m_between_read_and_claim) << "the pass never named an asset";
  EXPECT_EQ(status("a1"), "processing");
  EXPECT_EQ(test::query_row(m_db, "SELECT updated_at FROM asset_ai WHERE asset_id = ?", {"a1"})
                ->at("updated_at"),
            test::Text("2024-05-01T12:00:00Z"));
  EXPECT_FALSE(
      test::query_row(m_db, "SELECT 1 FROM asset_claims WHERE asset_id = ?", {"a1"}).has_value());
  EXPECT_TRUE(m_slept.empty());

  EXPECT_THAT(pass(), HasSubstr("processing asset=a2 "));
  EXPECT_EQ(status("a2"), "done");
  EXPECT_EQ(status("a1"), "processing");
}

// The re-queue: the record says backing off before the sleep, with the
// pass's connection already closed; afterwards it is idle and keeps the run
// of re-queues until an outcome that is not one.
TEST_F(WorkerPass, ReQueueClosesTheConnectionAndRecordsTheBackoffBeforeSleeping) {
  ASSERT_TRUE(m_self.active()) << m_err.str();
  add("a1", "pending", "2024-01-01T00:00:00Z");
  m_settings.set("LORVANE_RETRY_BACKOFF_SECONDS", "30");
  m_provider->on_caption = [](const std::string&) -> std::string {
    throw ProviderError("station caption request failed: connection refused");
  };
  EXPECT_THAT(pass(), HasSubstr("transient error; re-queued asset=a1"));
  m_now = 5040;
  EXPECT_THAT(pass(), HasSubstr("transient error; re-queued asset=a1"));
  ASSERT_THAT(m_slept, ElementsAre(30.0, 30.0));
  EXPECT_THAT(m_open_while_sleeping, ElementsAre(0, 0));
  for (const PresenceRecord& r : m_file_while_sleeping) {
    EXPECT_TRUE(r.backing_off());
    EXPECT_EQ(r.asset_id, "");
    EXPECT_EQ(r.transient_since, 5000);
    EXPECT_EQ(r.last_failure, "station caption request failed: connection refused");
  }
  EXPECT_EQ(m_file_while_sleeping[0].backoff_until, 5030);
  EXPECT_EQ(m_file_while_sleeping[1].backoff_until, 5070);
  EXPECT_EQ(m_file_while_sleeping[1].transient_in_row, 2);
  EXPECT_EQ(status("a1"), "pending");
  EXPECT_FALSE(m_self.record().backing_off());
  EXPECT_EQ(m_self.record().transient_in_row, 2);

  m_provider->on_caption = [](const std::string&) { return std::string("A cat"); };
  EXPECT_THAT(pass(), HasSubstr("done asset=a1"));
  EXPECT_EQ(m_self.record().transient_in_row, 0);
  EXPECT_EQ(m_slept.size(), 2u);  // no sleep after a done asset
}

struct HolderCase {
  const char* what;
  std::optional<std::string> lease;
  bool other_holds;    // the other running worker's record names a1
  std::string holder;  // a1's claim record names this file ("" : none)
  const char* taken;   // the asset this pass takes
};

class WorkerPassHolders : public WorkerPass, public testing::WithParamInterface<HolderCase> {};

// a1 is "processing", claimed a moment ago; a2 waits behind it.
TEST_P(WorkerPassHolders, TakesWhatNoRunningWorkerHolds) {
  const HolderCase& c = GetParam();
  ASSERT_TRUE(m_self.active() && m_other.active()) << m_err.str();
  if (c.lease) {
    m_settings.set("LORVANE_PROCESSING_LEASE_SECONDS", *c.lease);
  }
  add("a1", "processing", store::now_iso_utc());
  add("a2", "pending", "2999-01-01T00:00:00Z");
  if (!c.holder.empty()) {
    auto con = store::connect(m_db);
    store::record_claim(con, "a1", "the other's claim",
                        c.holder == "other" ? m_other.name() : c.holder);
  }
  if (c.other_holds) {
    m_other.holding("a1");
  }
  EXPECT_THAT(pass(), HasSubstr(std::string("processing asset=") + c.taken + " "));
  EXPECT_EQ(status(c.taken), "done");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerPassHolders,
    testing::Values(HolderCase{"NoLeaseHeld", std::nullopt, true, "other", "a2"},
                    HolderCase{"NoLeaseNotHeld", std::nullopt, false, "", "a1"},
                    HolderCase{"LeaseHeld", "600", true, "other", "a2"},
                    HolderCase{"LeaseHolderStopped", "600", false, "99999.lock", "a1"},
                    HolderCase{"LeaseHolderUnknown", "600", false, "", "a2"}),
    [](const testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace lorvane
