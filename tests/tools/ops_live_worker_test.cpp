// lorvane-status beside a real worker: while it works, after it is stopped,
// after it is killed, and when it cannot record itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/main/worker_fixture.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "worker/common/json_reader.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Runs lorvane-status against the fixture's database through LORVANE_DB_PATH. The helpers poll it,
// because the workers started by the fixture work in their own processes and reach each state at
// their own pace.
class LiveWorkerStatus : public WorkerFixture {
 protected:
  ToolRun status(std::vector<std::string> args = {}) {
    return run_tool(tool_path("lorvane-status"), args, {{"LORVANE_DB_PATH", m_db}});
  }

  // Uses EXPECT rather than ASSERT because it returns a value. A failed run is still parsed, and
  // the test fails on the recorded expectation.
  JsonValue status_json() {
    const ToolRun run = status({"--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    return parse_json(run.out);
  }

  // Waits until the status shows `asset_id` processing and held by a live
  // worker; false after a few seconds.
  bool wait_until_held(const std::string& asset_id) {
    // 200 tries with 50 ms sleeps add up to 10 seconds of sleeping alone, plus the time each
    // status run takes.
    for (int i = 0; i < 200; ++i) {
      const JsonValue doc = status_json();
      for (const JsonValue& p : doc.find("processing")->as_array()) {
        // held_by_pid is null when no running worker holds the claim, as the killed case checks.
        // Requiring it non-null tells a live claim from one left behind.
        if (p.find("asset_id")->as_string() == asset_id && !p.find("held_by_pid")->is_null()) {
          return true;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits until the text status holds `needle`; false after a few seconds.
  bool wait_for_status(const std::string& needle) {
    for (int i = 0; i < 200; ++i) {
      if (status().out.find(needle) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Lists the entry names in the presence folder beside the database (m_db + ".workers").
  // std::filesystem::directory_iterator throws if that folder cannot be opened.
  std::vector<std::string> presence_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m_db + ".workers")) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }
};

// The caption route never answers, so the worker stays on a-1 and the status can be read while the
// claim is held by a live process.
TEST_F(LiveWorkerStatus, TellsARunningWorkerFromAKilledOne) {
  add_asset("a-1");
  m_station.set_default_reply("/v1/caption", StationReply::never_answer());
  auto worker = start();
  ASSERT_TRUE(wait_until_held("a-1")) << status().out;
  const std::string pid = std::to_string(worker->pid());

  const ToolRun running = status();
  ASSERT_EQ(running.status, 0) << running.err;
  EXPECT_THAT(running.out, HasSubstr("workers: 1 running\n  pid " + pid + " running since "));
  EXPECT_THAT(running.out, HasSubstr("holding a-1 for "));
  EXPECT_THAT(running.out, HasSubstr("provider=LocalStationProvider model=lorvane_station"));
  EXPECT_THAT(running.out, HasSubstr("processing: 1\n  a-1 (upload-a-1.png), claimed "));
  EXPECT_THAT(running.out, HasSubstr(": held by the running worker pid " + pid + "\n"));
  const JsonValue live = status_json();
  EXPECT_EQ(live.find("live_workers")->as_int(), 1);
  EXPECT_EQ(live.find("workers")->as_array()[0].find("asset_id")->as_string(), "a-1");

  // SIGKILL gives the worker no chance to remove its presence file. The status must still call the
  // pid stopped rather than running, and report a-1 as held by no running worker.
  worker->send(SIGKILL);
  ASSERT_TRUE(worker->wait_exit(10s).has_value());
  const ToolRun killed = status();
  ASSERT_EQ(killed.status, 0) << killed.err;
  EXPECT_THAT(killed.out, HasSubstr("workers: none running\n  pid " + pid +
                                    " stopped without removing its file (started "));
  EXPECT_THAT(killed.out, HasSubstr(", was holding a-1)\n"));
  EXPECT_THAT(killed.out, HasSubstr("a-1 (upload-a-1.png), claimed "));
  EXPECT_THAT(killed.out, HasSubstr(": no running worker holds it (left by a worker that stopped"));
  const JsonValue dead = status_json();
  EXPECT_EQ(dead.find("live_workers")->as_int(), 0);
  EXPECT_FALSE(dead.find("workers")->as_array()[0].find("live")->as_bool());
  EXPECT_TRUE(dead.find("processing")->as_array()[0].find("held_by_pid")->is_null());

  // The next worker clears the leftover, takes the asset up again, and
  // removes its own file when it is stopped.
  script_plain_success("a picture");
  // A worker started after the kill is expected to remove the dead worker's leftover file and
  // finish a-1, which is still marked processing.
  auto next = start();
  ASSERT_TRUE(next->wait_for_out("done asset=a-1", 10s)) << next->out() << next->err();
  // Only the new worker's own .lock is left once it has finished a-1, so the leftover file is gone
  // by then.
  EXPECT_THAT(presence_files(), ElementsAre(std::to_string(next->pid()) + ".lock"));
  EXPECT_TRUE(wait_for_status("workers: 1 running\n  pid " + std::to_string(next->pid())));
  // Once its only asset is done, the running worker is expected to show as idle rather than
  // holding an asset.
  EXPECT_TRUE(wait_for_status(", idle\n")) << status().out;
  // Unlike SIGKILL, SIGTERM lets the worker remove its own file, so the folder is empty after it
  // exits and the status shows no workers.
  next->send(SIGTERM);
  ASSERT_TRUE(next->wait_exit(10s).has_value());
  EXPECT_THAT(presence_files(), ElementsAre());
  EXPECT_THAT(status().out, HasSubstr("workers: none running\nprocessing: 0\n"));
}

// Two workers on one database must both be listed as running, each with its own pid line.
TEST_F(LiveWorkerStatus, SeesEveryWorkerOnTheDatabase) {
  m_station.set_default_reply("/v1/caption", StationReply::never_answer());
  add_asset("a-1", "2024-05-01T10:00:00Z");
  auto first = start();
  ASSERT_TRUE(wait_until_held("a-1"));
  // a-2 is added only after the first worker is stuck on a-1, so the second worker has an
  // unclaimed asset to take and both processes hold work.
  add_asset("a-2", "2024-05-01T11:00:00Z");
  auto second = start();
  ASSERT_TRUE(second->wait_for_out("processing asset=", 10s));
  const ToolRun run = status();
  EXPECT_THAT(run.out, HasSubstr("workers: 2 running\n"));
  EXPECT_THAT(run.out, HasSubstr("  pid " + std::to_string(first->pid()) + " running since "));
  EXPECT_THAT(run.out, HasSubstr("  pid " + std::to_string(second->pid()) + " running since "));
}

// A regular file in the presence folder's place makes creating the lock fail with "Not a
// directory". The worker still processes both assets, logs as usual, and writes its warning to
// standard error exactly once, since the whole of standard error is compared.
TEST_F(LiveWorkerStatus, AWorkerThatCannotRecordItselfStillWorksAndSaysSoOnce) {
  std::ofstream(m_db + ".workers") << "a file in the folder's place";
  add_asset("a-1");
  add_asset("a-2", "2024-05-01T12:30:00Z");
  script_plain_success("a picture");
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("done asset=", 10s, 2)) << worker->err();
  std::vector<std::string> lines = worker->log_lines();
  // Lines starting with "embeddings disabled" are dropped before the exact comparison, so whether
  // they appear does not affect it.
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("embeddings disabled"); });
  EXPECT_THAT(lines,
              ElementsAre("station_endpoint=" + m_station.base_url(), "db=" + m_db,
                          "provider=LocalStationProvider model=lorvane_station",
                          "processing asset=a-1 file=upload-a-1.png", "done asset=a-1",
                          "processing asset=a-2 file=upload-a-2.png", "done asset=a-2"));
  EXPECT_EQ(worker->err(), "lorvane-worker: the status tool will not see this worker (cannot create " +
                               m_db + ".workers/" + std::to_string(worker->pid()) +
                               ".lock: Not a directory); the worker runs on\n");
  EXPECT_THAT(status().out, HasSubstr("workers: none running ("));
}

// The reasons come from the database, with no log given: a failed asset's
// and a re-queued one's, each with its time.
TEST_F(LiveWorkerStatus, ShowsRecordedReasonsOfFailedAndRequeuedAssets) {
  // The two replies are queued in order, and the test expects "bad", the older asset, to get the
  // 500 (a failure) and "busy" the queue-full reply (a transient error). The 60-second backoff
  // keeps busy waiting while the status is read.
  add_asset("bad", "2024-05-01T10:00:00Z");
  add_asset("busy", "2024-05-01T11:00:00Z");
  m_station.push_reply("/v1/caption", StationReply::text("model exploded", 500));
  m_station.push_reply("/v1/caption", StationReply::json(R"({"error": "Queue is full"})"));
  auto worker = start({{"LORVANE_RETRY_BACKOFF_SECONDS", "60"}});
  ASSERT_TRUE(worker->wait_for_out("transient error; re-queued asset=busy", 20s)) << worker->out();

  const JsonValue doc = status_json();
  const auto& failures = doc.find("recent_failures")->as_array();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].find("asset_id")->as_string(), "bad");
  EXPECT_EQ(failures[0].find("reason")->as_string(), "station caption failed: 500 model exploded");
  // The recorded time must equal the asset_ai row's updated_at, which shows that the reason comes
  // from the database and not from a log.
  EXPECT_EQ(failures[0].find("recorded_at")->as_string(), ai_row("bad").at("updated_at"));
  const auto& requeues = doc.find("recent_requeues")->as_array();
  ASSERT_EQ(requeues.size(), 1u);
  EXPECT_EQ(requeues[0].find("asset_id")->as_string(), "busy");
  EXPECT_THAT(requeues[0].find("reason")->as_string(), HasSubstr("Queue is full"));
  EXPECT_EQ(requeues[0].find("recorded_at")->as_string(), ai_row("busy").at("updated_at"));
  // One transient error so far, so the in-a-row count is 1.
  EXPECT_EQ(requeues[0].find("transient_in_row")->as_int(), 1);

  const ToolRun text = status();
  EXPECT_THAT(text.out, HasSubstr("    reason: station caption failed: 500 model exploded\n"));
  EXPECT_THAT(text.out, HasSubstr("re-queued, waiting again (newest first):\n  busy "));
  // With the reasons read from the database, the text output does not point the operator at the
  // --log option.
  EXPECT_THAT(text.out, Not(HasSubstr("--log WORKER_LOG")));
}

// A renamed asset's host name is kept by the worker and put back by the tool.
TEST_F(LiveWorkerStatus, RestoreNamesPutsBackWhatTheWorkerRenamed) {
  // The worker renames the asset after its caption. The restore tool must put back the host's
  // name, leaving it unchanged on --dry-run and updating both assets and asset_search on a real
  // run.
  add_asset("a-1");
  script_plain_success("A dog on a red sofa.");
  {
    auto worker = start();
    ASSERT_TRUE(worker->wait_for_out("done asset=a-1", 20s)) << worker->out();
  }
  // The name is queried afresh on each call, so each check sees the database as it is at that
  // moment.
  const auto name = [&] { return query_row(m_db, "SELECT original_name FROM assets WHERE id = 'a-1'")->at("original_name"); };
  EXPECT_EQ(name(), "a-dog-on-a-red-sofa--1a2b3c4d.png");
  const auto restore = [&](std::vector<std::string> args) {
    return run_tool(tool_path("lorvane-restore-names"), args, {{"LORVANE_DB_PATH", m_db}});
  };
  // --dry-run prints what it would change, and the name is checked right after to be still the
  // worker's.
  const ToolRun dry = restore({"--all", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("would restore a-1: \"a-dog-on-a-red-sofa--1a2b3c4d.png\" -> \"upload-a-1.png\"\n"));
  EXPECT_EQ(name(), "a-dog-on-a-red-sofa--1a2b3c4d.png");
  const ToolRun run = restore({"--all"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("restored 1 name\n"));
  EXPECT_EQ(name(), "upload-a-1.png");
  // The search table keeps its own copy of the name, and that copy must be restored too so the two
  // tables agree.
  EXPECT_EQ(query_row(m_db, "SELECT original_name FROM asset_search WHERE asset_id = 'a-1'")->at("original_name"),
            "upload-a-1.png");
}

}  // namespace
}  // namespace lorvane::test
