// lorvane-status beside a real worker: while it works, after it is stopped,
// after it is killed, and when it cannot record itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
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

// Fixture whose helpers run the status tool against the database the workers of each test share;
// the two wait helpers poll that tool every 50 ms for up to 200 passes, so a few seconds plus each
// run's own time.
class LiveWorkerStatus : public WorkerFixture {
 protected:
  // LORVANE_DB_PATH points the tool at the fixture's database, the same one started workers use,
  // so its output reflects their claims and records; the arguments pass through unchanged.
  ToolRun status(std::vector<std::string> args = {}) {
    return run_tool(tool_path("lorvane-status"), args, {{"LORVANE_DB_PATH", m_db}});
  }

  // EXPECT rather than ASSERT because googletest's ASSERT macros only work in functions returning
  // void; a nonzero exit is recorded as a failure and the output is still handed to the parser.
  JsonValue status_json() {
    const ToolRun run = status({"--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    return parse_json(run.out);
  }

  // Waits until the status shows `asset_id` processing and held by a live
  // worker; false after a few seconds.
  bool wait_until_held(const std::string& asset_id) {
    // An asset counts as held only when its processing entry has a non-null held_by_pid; after the
    // worker is killed the same entry stays but held_by_pid turns null, so seeing the asset listed
    // is not enough.
    for (int i = 0; i < 200; ++i) {
      const JsonValue doc = status_json();
      for (const JsonValue& p : doc.find("processing")->as_array()) {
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
    // Each pass starts the text status tool anew, so the needle may span lines, as the callers'
    // multi-line needles need.
    for (int i = 0; i < 200; ++i) {
      if (status().out.find(needle) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Names in the folder beside the database, one "<pid>.lock" per worker that recorded itself;
  // directory_iterator throws if that folder does not exist.
  std::vector<std::string> presence_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m_db + ".workers")) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }
};

// The caption request is never answered, so the worker keeps a-1 claimed indefinitely; SIGKILL
// then stops it without any cleanup, which leaves both its presence file and its claim behind for
// the status to judge.
TEST_F(LiveWorkerStatus, TellsARunningWorkerFromAKilledOne) {
  add_asset("a-1");
  // With no caption answer the worker stays on a-1, so the status can be read while the claim is
  // live.
  m_station.set_default_reply("/v1/caption", StationReply::never_answer());
  auto worker = start();
  ASSERT_TRUE(wait_until_held("a-1")) << status().out;
  const std::string pid = std::to_string(worker->pid());

  const ToolRun running = status();
  ASSERT_EQ(running.status, 0) << running.err;
  // The header counts workers, and each worker follows on an indented line that begins with its
  // pid.
  EXPECT_THAT(running.out, HasSubstr("workers: 1 running\n  pid " + pid + " running since "));
  EXPECT_THAT(running.out, HasSubstr("holding a-1 for "));
  EXPECT_THAT(running.out, HasSubstr("provider=LocalStationProvider model=lorvane_station"));
  EXPECT_THAT(running.out, HasSubstr("processing: 1\n  a-1 (upload-a-1.png), claimed "));
  EXPECT_THAT(running.out, HasSubstr(": held by the running worker pid " + pid + "\n"));
  const JsonValue live = status_json();
  EXPECT_EQ(live.find("live_workers")->as_int(), 1);
  EXPECT_EQ(live.find("workers")->as_array()[0].find("asset_id")->as_string(), "a-1");

  // SIGKILL cannot be caught, so the worker cannot remove its lock file or release a-1; the status
  // must tell from the leftover file alone that the pid no longer runs.
  worker->send(SIGKILL);
  // An empty optional would mean the worker had not exited within ten seconds.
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
  // The dead worker is still listed from its leftover file, only with live false, and the asset it
  // held now has no live holder.
  EXPECT_FALSE(dead.find("workers")->as_array()[0].find("live")->as_bool());
  EXPECT_TRUE(dead.find("processing")->as_array()[0].find("held_by_pid")->is_null());

  // The next worker clears the leftover, takes the asset up again, and
  // removes its own file when it is stopped.
  script_plain_success("a picture");
  auto next = start();
  ASSERT_TRUE(next->wait_for_out("done asset=a-1", 10s)) << next->out() << next->err();
  // Exactly one name, and it is the new worker's own: the killed worker's leftover file has been
  // cleared.
  EXPECT_THAT(presence_files(), ElementsAre(std::to_string(next->pid()) + ".lock"));
  EXPECT_TRUE(wait_for_status("workers: 1 running\n  pid " + std::to_string(next->pid())));
  // Once a-1 is done the worker holds nothing and its line ends in ", idle".
  EXPECT_TRUE(wait_for_status(", idle\n")) << status().out;
  // SIGTERM, unlike SIGKILL, lets the worker shut down and remove its own file, which the empty
  // folder below proves.
  next->send(SIGTERM);
  ASSERT_TRUE(next->wait_exit(10s).has_value());
  EXPECT_THAT(presence_files(), ElementsAre());
  // With no workers and nothing claimed, the processing count follows the header directly, with no
  // indented lines.
  EXPECT_THAT(status().out, HasSubstr("workers: none running\nprocessing: 0\n"));
}

// Both workers hang in unanswered captions, so both stay running at once; a-2 is added only after
// the first worker holds a-1, so the second one has its own asset to take.
TEST_F(LiveWorkerStatus, SeesEveryWorkerOnTheDatabase) {
  m_station.set_default_reply("/v1/caption", StationReply::never_answer());
  add_asset("a-1", "2024-05-01T10:00:00Z");
  auto first = start();
  ASSERT_TRUE(wait_until_held("a-1"));
  add_asset("a-2", "2024-05-01T11:00:00Z");
  auto second = start();
  // The second worker's own log line shows it has started and claimed, so the status is read with
  // both present.
  ASSERT_TRUE(second->wait_for_out("processing asset=", 10s));
  const ToolRun run = status();
  EXPECT_THAT(run.out, HasSubstr("workers: 2 running\n"));
  EXPECT_THAT(run.out, HasSubstr("  pid " + std::to_string(first->pid()) + " running since "));
  EXPECT_THAT(run.out, HasSubstr("  pid " + std::to_string(second->pid()) + " running since "));
}

// lorvane-pause holds every worker on the database: the one with an asset
// in hand finishes it, then neither claims anything, each saying so once;
// the status tells the pause and who holds back. Resuming releases both.
TEST_F(LiveWorkerStatus, PauseHoldsEveryWorkerAndResumeReleasesThem) {
  // One delayed answer is queued first, keeping a-0 in hand for 1.5 s so the pause lands while the
  // first worker is mid-asset; the scripted success covers the assets that follow.
  script_plain_success("a picture");
  StationReply slow = StationReply::json(R"({"caption": "a slow picture"})");
  slow.delay = 1500ms;
  m_station.push_reply("/v1/caption", slow);
  add_asset("a-0", "2024-05-01T09:00:00Z");
  // The names show in the status beside the pid and become the worker label of the Prometheus
  // series.
  auto first = start({{"LORVANE_WORKER_NAME", "gpu1"}});
  ASSERT_TRUE(first->wait_for_out("processing asset=a-0", 10s)) << first->out() << first->err();
  auto second = start({{"LORVANE_WORKER_NAME", "gpu2"}});
  ASSERT_TRUE(wait_for_status("workers: 2 running\n")) << status().out;
  // Runs lorvane-pause with one action against the same database: "pause", "resume" or "status".
  const auto pause = [&](const char* action) {
    return run_tool(tool_path("lorvane-pause"), {action}, {{"LORVANE_DB_PATH", m_db}});
  };
  const ToolRun paused = pause("pause");
  ASSERT_EQ(paused.status, 0) << paused.err;
  EXPECT_THAT(paused.out, HasSubstr("paused since "));

  // The pause lets the asset already in hand finish rather than abandoning it.
  ASSERT_TRUE(first->wait_for_out("done asset=a-0", 10s)) << "the asset in hand is finished\n"
                                                          << first->out();
  // Each worker logs that it is paused, including the second one, which never held an asset.
  for (auto* worker : {first.get(), second.get()}) {
    ASSERT_TRUE(worker->wait_for_out("paused since=", 10s)) << worker->out();
  }
  add_asset("a-1", "2024-05-01T10:00:00Z");
  add_asset("a-2", "2024-05-01T10:00:01Z");
  std::this_thread::sleep_for(1500ms);  // many passes at the fixture's quick poll
  // After many polling passes both assets are still pending, so neither paused worker claimed
  // anything.
  EXPECT_EQ(ai_row("a-1").at("status"), "pending");
  EXPECT_EQ(ai_row("a-2").at("status"), "pending");
  const ToolRun held = status();
  EXPECT_THAT(held.out, HasSubstr("paused: since "));
  // The status counts how many of the running workers are holding back, here both.
  EXPECT_THAT(held.out, HasSubstr("(2 of 2 running hold back)"));
  EXPECT_THAT(held.out,
              HasSubstr("  pid " + std::to_string(first->pid()) + " (gpu1) running since "));
  EXPECT_THAT(held.out, HasSubstr(", paused since "));
  // The JSON carries the same count under pause.
  EXPECT_EQ(status_json().find("pause")->find("workers_holding_back")->as_int(), 2);
  const ToolRun metrics = status({"--prometheus"});
  // The global gauge and each worker's gauge are 1 while paused; the pid is exported as a value
  // under the worker's name.
  EXPECT_THAT(metrics.out, HasSubstr("lorvane_paused 1\n"));
  EXPECT_THAT(metrics.out, HasSubstr("lorvane_worker_paused{worker=\"gpu1\"} 1\n"));
  EXPECT_THAT(metrics.out, HasSubstr("lorvane_worker_pid{worker=\"gpu2\"} " +
                                     std::to_string(second->pid()) + "\n"));

  // Resuming should wake both workers, each logging the lift once.
  const ToolRun resumed = pause("resume");
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_THAT(resumed.out, HasSubstr("resumed"));
  for (auto* worker : {first.get(), second.get()}) {
    ASSERT_TRUE(worker->wait_for_out("resumed: the pause was lifted", 10s)) << worker->out();
  }
  // Polls up to 200 times at 50 ms until both assets are done; the checks after the loop report
  // whichever is not.
  for (int i = 0;
       i < 200 && (ai_row("a-1").at("status") != "done" || ai_row("a-2").at("status") != "done");
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(ai_row("a-1").at("status"), "done");
  EXPECT_EQ(ai_row("a-2").at("status"), "done");
  for (auto* worker : {first.get(), second.get()}) {
    const std::vector<std::string> lines = worker->log_lines();
    // Exactly one paused line per worker across every idle pass while paused; a repeat per pass
    // would raise the count above one.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.starts_with("paused since="); }),
        1)
        << "one line when it pauses, none per idle pass\n"
        << worker->out();
  }
  // The "status" action reports that the pause has been lifted.
  EXPECT_THAT(pause("status").out, HasSubstr("not paused"));
}

// A plain file sits where the presence folder belongs, so the worker cannot record itself; it must
// still process assets and warn exactly once.
TEST_F(LiveWorkerStatus, AWorkerThatCannotRecordItselfStillWorksAndSaysSoOnce) {
  // The temporary stream creates the file and closes at the end of the statement, before any
  // worker starts.
  std::ofstream(m_db + ".workers") << "a file in the folder's place";
  add_asset("a-1");
  add_asset("a-2", "2024-05-01T12:30:00Z");
  script_plain_success("a picture");
  auto worker = start();
  // The log must show both assets done before it is read whole below.
  ASSERT_TRUE(worker->wait_for_out("done asset=", 10s, 2)) << worker->err();
  std::vector<std::string> lines = worker->log_lines();
  // Lines beginning "embeddings disabled" are dropped, so the exact comparison covers only the
  // lines this test sets up.
  std::erase_if(lines,
                [](const std::string& line) { return line.starts_with("embeddings disabled"); });
  EXPECT_THAT(lines, ElementsAre("station_endpoint=" + m_station.base_url(), "db=" + m_db,
                                 "provider=LocalStationProvider model=lorvane_station",
                                 "processing asset=a-1 file=upload-a-1.png", "done asset=a-1",
                                 "processing asset=a-2 file=upload-a-2.png", "done asset=a-2"));
  // stderr holds exactly this one line after two assets, so the warning is not repeated per asset.
  EXPECT_EQ(worker->err(), "lorvane-worker: the status tool will not see this worker (" + m_db +
                               ".workers is not a folder); the worker runs on\n");
  // The status sees no worker and adds a note in parentheses after the count.
  EXPECT_THAT(status().out, HasSubstr("workers: none running ("));
}

// A worker sleeping its back-off holds no asset; the status says what it
// waits for, since when, after how many re-queues and why.
TEST_F(LiveWorkerStatus, ShowsAWorkerWaitingForItsStation) {
  add_asset("a-1");
  // Nothing listens on the port once the probe socket is closed.
  auto worker =
      start({{"LORVANE_ENDPOINT", "http://127.0.0.1:1"}, {"LORVANE_RETRY_BACKOFF_SECONDS", "300"}});
  ASSERT_TRUE(worker->wait_for_out("transient error; re-queued asset=a-1", 30s))
      << worker->out() << worker->err();
  const std::string pid = std::to_string(worker->pid());
  ASSERT_TRUE(wait_for_status("pid " + pid + " running since ")) << status().out;
  const ToolRun run = status();
  EXPECT_THAT(run.out, HasSubstr(", waiting for the station since "));
  // The count of re-queues follows the time the wait began.
  EXPECT_THAT(run.out, HasSubstr(" UTC, 1 re-queue: "));
  // The match leaves off the first letter so it holds whether the error text begins with "C" or
  // "c".
  EXPECT_THAT(run.out, HasSubstr("onnection refused"));
  EXPECT_THAT(run.out, HasSubstr(" (next try in "));
  // A worker in back-off holds no asset.
  EXPECT_THAT(run.out, Not(HasSubstr("holding a-1")));
  // The only running worker waits, so the status begins by saying so.
  EXPECT_THAT(
      run.out.substr(0, run.out.find('\n')),
      ::testing::MatchesRegex("outage: the running worker is waiting for the station, since "
                              "[0-9:]+ UTC, 1 re-queue in a row: .*onnection refused.*"));
  const JsonValue doc = status_json();
  // find returns a pointer; both absence and a JSON null are checked before the pointer is used.
  const JsonValue* outage = doc.find("outage");
  ASSERT_NE(outage, nullptr);
  ASSERT_FALSE(outage->is_null());
  EXPECT_EQ(outage->find("workers")->as_int(), 1);
  EXPECT_EQ(outage->find("transient_in_row")->as_int(), 1);
  EXPECT_FALSE(outage->find("since")->is_null());
  EXPECT_THAT(outage->find("last_failure")->as_string(), HasSubstr("onnection refused"));
  // at(0) throws rather than reading past an empty array.
  const JsonValue& w = doc.find("workers")->as_array().at(0);
  EXPECT_TRUE(w.find("backing_off")->as_bool());
  EXPECT_EQ(w.find("transient_in_row")->as_int(), 1);
  EXPECT_TRUE(w.find("asset_id")->is_null());
  EXPECT_FALSE(w.find("backoff_until")->is_null());
  EXPECT_FALSE(w.find("transient_since")->is_null());
  EXPECT_THAT(w.find("last_failure")->as_string(), HasSubstr("onnection refused"));
}

// One worker's station is down, another's answers: the queue still moves, so
// there is no outage line, though the first worker shows its back-off.
TEST_F(LiveWorkerStatus, NoOutageLineWhileAnotherWorkerGetsAnswers) {
  add_asset("a-1");
  script_plain_success("a picture");
  // This worker's station is unreachable, so it re-queues a-1 and backs off for 300 s; during that
  // wait the second worker, using the fixture's station, takes a-1.
  auto waiting =
      start({{"LORVANE_ENDPOINT", "http://127.0.0.1:1"}, {"LORVANE_RETRY_BACKOFF_SECONDS", "300"}});
  ASSERT_TRUE(waiting->wait_for_out("transient error; re-queued asset=a-1", 30s))
      << waiting->out() << waiting->err();
  // Confirms the outage line does appear while the waiting worker is the only one, so its absence
  // later comes from the second worker.
  ASSERT_TRUE(wait_for_status("outage: the running worker is waiting")) << status().out;
  auto answering = start();
  ASSERT_TRUE(answering->wait_for_out("done asset=a-1", 30s))
      << answering->out() << answering->err();
  ASSERT_TRUE(wait_for_status("workers: 2 running")) << status().out;
  const ToolRun run = status();
  // The outage line is gone, yet the waiting worker's own back-off line stays.
  EXPECT_THAT(run.out, Not(HasSubstr("outage:")));
  EXPECT_THAT(run.out, HasSubstr(", waiting for the station since "));
  // The JSON keeps the outage key, but with a null value.
  EXPECT_TRUE(status_json().find("outage")->is_null());
}

// lorvane-requeue --include-processing on the asset a worker has in hand:
// the worker writes nothing of it when its station answers, and the asset
// goes through the queue again.
TEST_F(LiveWorkerStatus, ReQueueOfAnAssetInHandIsNotOverwritten) {
  add_asset("a-1");
  // The first answer comes after two seconds, leaving time to re-queue the asset while the worker
  // waits; later requests get the default caption.
  m_station.push_reply("/v1/caption",
                       StationReply::json(R"({"caption": "first try"})").after(2000ms));
  m_station.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "second try"})"));
  auto worker = start();
  // Once the station has seen one request, the worker has a-1 in hand and is waiting on the
  // delayed answer.
  ASSERT_TRUE(m_station.wait_for_requests(1, 30s)) << worker->out() << worker->err();
  const ToolRun requeue =
      run_tool(tool_path("lorvane-requeue"), {"--include-processing", "--id", "a-1"},
               {{"LORVANE_DB_PATH", m_db}});
  ASSERT_EQ(requeue.status, 0) << requeue.out << requeue.err;
  // When the late answer arrives, the worker finds that the claim changed and writes nothing of
  // it.
  ASSERT_TRUE(worker->wait_for_out("taken over asset=a-1", 30s)) << worker->out() << worker->err();
  ASSERT_TRUE(worker->wait_for_out("done asset=a-1", 30s)) << worker->out() << worker->err();
  // The stored caption is the second answer, so the first was discarded.
  EXPECT_EQ(ai_row("a-1").at("caption"), "second try");
  std::vector<std::string> lines = worker->log_lines();
  // Keeps only the lines naming a-1, so the exact sequence covers that asset's two passes.
  std::erase_if(
      lines, [](const std::string& line) { return line.find("asset=a-1") == std::string::npos; });
  EXPECT_THAT(
      lines,
      ElementsAre("processing asset=a-1 file=upload-a-1.png",
                  "taken over asset=a-1: claimed again meanwhile (another worker or a re-queue); "
                  "nothing written",
                  "processing asset=a-1 file=upload-a-1.png", "done asset=a-1"));
}

// The reasons come from the database, with no log given: a failed asset's
// and a re-queued one's, each with its time.
TEST_F(LiveWorkerStatus, ShowsRecordedReasonsOfFailedAndRequeuedAssets) {
  // "bad" is older, so it is taken first and gets the 500 reply, which fails it; "busy" then gets
  // the "Queue is full" error and is re-queued.
  add_asset("bad", "2024-05-01T10:00:00Z");
  add_asset("busy", "2024-05-01T11:00:00Z");
  m_station.push_reply("/v1/caption", StationReply::text("model exploded", 500));
  m_station.push_reply("/v1/caption", StationReply::json(R"({"error": "Queue is full"})"));
  // The 60-second back-off keeps busy waiting while the status is read.
  auto worker = start({{"LORVANE_RETRY_BACKOFF_SECONDS", "60"}});
  ASSERT_TRUE(worker->wait_for_out("transient error; re-queued asset=busy", 20s)) << worker->out();

  const JsonValue doc = status_json();
  const auto& failures = doc.find("recent_failures")->as_array();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].find("asset_id")->as_string(), "bad");
  EXPECT_EQ(failures[0].find("reason")->as_string(), "station caption failed: 500 model exploded");
  // The recorded time equals the row's updated_at, so it is read from the database and not from a
  // log.
  EXPECT_EQ(failures[0].find("recorded_at")->as_string(), ai_row("bad").at("updated_at"));
  const auto& requeues = doc.find("recent_requeues")->as_array();
  ASSERT_EQ(requeues.size(), 1u);
  EXPECT_EQ(requeues[0].find("asset_id")->as_string(), "busy");
  EXPECT_THAT(requeues[0].find("reason")->as_string(), HasSubstr("Queue is full"));
  EXPECT_EQ(requeues[0].find("recorded_at")->as_string(), ai_row("busy").at("updated_at"));
  // The re-queue entry also carries the worker's run of transient failures, here one.
  EXPECT_EQ(requeues[0].find("transient_in_row")->as_int(), 1);

  const ToolRun text = status();
  EXPECT_THAT(text.out, HasSubstr("    reason: station caption failed: 500 model exploded\n"));
  EXPECT_THAT(text.out, HasSubstr("re-queued, waiting again (newest first):\n  busy "));
  // The text does not suggest passing --log WORKER_LOG, since the reasons are already shown from
  // the database.
  EXPECT_THAT(text.out, Not(HasSubstr("--log WORKER_LOG")));
}

// A renamed asset's host name is kept by the worker and put back by the tool.
TEST_F(LiveWorkerStatus, RestoreNamesPutsBackWhatTheWorkerRenamed) {
  add_asset("a-1");
  script_plain_success("A dog on a red sofa.");
  {
    auto worker = start();
    ASSERT_TRUE(worker->wait_for_out("done asset=a-1", 20s)) << worker->out();
  }
  const auto name = [&] {
    return query_row(m_db, "SELECT original_name FROM assets WHERE id = 'a-1'")
        ->at("original_name");
  };
  // The worker stored a name built from the caption in place of the upload's name.
  EXPECT_EQ(name(), "a-dog-on-a-red-sofa--1a2b3c4d.png");
  const auto restore = [&](std::vector<std::string> args) {
    return run_tool(tool_path("lorvane-restore-names"), args, {{"LORVANE_DB_PATH", m_db}});
  };
  // The dry run prints the planned restore with the old and new names, and the stored name stays
  // unchanged.
  const ToolRun dry = restore({"--all", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_THAT(
      dry.out,
      HasSubstr(
          "would restore a-1: \"a-dog-on-a-red-sofa--1a2b3c4d.png\" -> \"upload-a-1.png\"\n"));
  EXPECT_EQ(name(), "a-dog-on-a-red-sofa--1a2b3c4d.png");
  const ToolRun run = restore({"--all"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("restored 1 name\n"));
  EXPECT_EQ(name(), "upload-a-1.png");
  // The restore also rewrites the name copy kept in asset_search, not only the assets row.
  EXPECT_EQ(query_row(m_db, "SELECT original_name FROM asset_search WHERE asset_id = 'a-1'")
                ->at("original_name"),
            "upload-a-1.png");
}

}  // namespace
}  // namespace lorvane::test

namespace lorvane::test {
namespace {

// Every sample of a Prometheus text, as the Prometheus client's own parser
// reads it: {"family", "type", "name", "labels" {..}, "value"}; nothing when
// the parser is not installed (Debian's python3-prometheus-client).
std::optional<JsonValue> parsed_by_prometheus_client(const std::string& text,
                                                     std::string& why_not) {
  // The script reads the exposition text on stdin, parses it with the client's parser and prints
  // one JSON list holding every sample.
  const char* script =
      "import json, sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "out = []\n"
      "for family in text_string_to_metric_families(sys.stdin.read()):\n"
      "    for s in family.samples:\n"
      "        out.append({'family': family.name, 'type': family.type, 'name': s.name,\n"
      "                    'labels': s.labels, 'value': s.value})\n"
      "print(json.dumps(out))\n";
  // Importing the parser first sets a missing package apart from a parse error: the first returns
  // with a reason the caller can skip on, and only the second fails the test.
  const ToolRun probe = run_tool("/usr/bin/python3", {"-c", "import prometheus_client.parser"});
  if (probe.status != 0) {
    why_not =
        "the Prometheus client's parser is not installed (Debian's python3-prometheus-client): " +
        probe.err;
    return std::nullopt;
  }
  // The metrics text goes to the script's stdin.
  const ToolRun run = run_tool("/usr/bin/python3", {"-c", script}, {}, "", text);
  EXPECT_EQ(run.status, 0) << run.err << text;
  if (run.status != 0) {
    why_not = "the parser refused the text";
    return std::nullopt;
  }
  return parse_json(run.out);
}

// The value of the sample `name` whose labels include `labels`; NaN when
// there is none.
double sample(const JsonValue& samples, const std::string& name,
              const std::map<std::string, std::string>& labels = {}) {
  // The first sample with this name whose labels include every given pair wins; extra labels on
  // the sample are ignored, so an empty map picks the first sample of that name.
  for (const JsonValue& s : samples.as_array()) {
    if (s.find("name")->as_string() != name) {
      continue;
    }
    bool match = true;
    for (const auto& [key, value] : labels) {
      const JsonValue* label = s.find("labels")->find(key);
      // A label that is absent or has another value rules the sample out.
      match = match && label != nullptr && label->as_string() == value;
    }
    if (match) {
      const JsonValue& value = *s.find("value");
      // The JSON reader may hold a whole number as an integer and a fraction as a double, so both
      // are turned into a double.
      return value.is_integer() ? static_cast<double>(value.as_int()) : value.as_double();
    }
  }
  // NaN equals nothing, so an EXPECT_EQ against a missing sample fails, and isnan can check that a
  // series is absent.
  return std::nan("");
}

// A worker's day, seen through --prometheus: the assets by status equal the
// database's, and the running worker's counts equal what it did (its
// outcomes in its log, its requests as the station saw them); a stopped
// worker is counted as such. The text parses with the Prometheus client's
// parser and passes promtool where that is installed.
TEST_F(LiveWorkerStatus, PrometheusTextCountsWhatTheDatabaseAndTheStationSaw) {
  // Ascending creation times fix the order in which the worker claims the three assets.
  add_asset("a-1", "2024-05-01T10:00:00Z");
  add_asset("a-2", "2024-05-01T10:00:01Z");
  add_asset("a-3", "2024-05-01T10:00:02Z");
  // A status no worker writes, with every character a label value escapes.
  AssetRow odd;
  odd.id = "odd";
  odd.mime_type = "text/plain";
  odd.storage_path = "/nowhere";
  AiRow odd_ai;
  // The status holds a quote, a backslash and a newline, the three characters a Prometheus label
  // value must escape.
  odd_ai.status = "we\"ird\\\nstatus";
  insert_asset(m_db, odd, odd_ai);

  m_station.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "a dog"})"));
  m_station.set_default_reply("/v1/query", StationReply::json(R"({"answer": "[\"dog\"]"})"));
  m_station.set_default_reply("/v1/detect", StationReply::json(R"({"objects": [[0, 0, 1, 1]]})"));
  m_station.set_default_reply("/v1/segment", StationReply::json(R"({"error": "no mask"})"));
  // Pushed caption replies are traced in claim order: a-1 gets "a dog" and is done, a-2 gets 500
  // and fails, a-3 gets 503 and is re-queued, then takes the default and is done, giving the two
  // done lines checked below.
  m_station.push_reply("/v1/caption", StationReply::json(R"({"caption": "a dog"})"));
  m_station.push_reply("/v1/caption", StationReply::text("model exploded", 500));
  m_station.push_reply("/v1/caption", StationReply::text("queue is full", 503));
  // A zero back-off lets the re-queued a-3 be retried at once.
  auto worker = start({{"LORVANE_RETRY_BACKOFF_SECONDS", "0"}, {"LORVANE_WORKER_NAME", "w1"}});
  ASSERT_TRUE(worker->wait_for_out("done asset=a-3", 20s)) << worker->out() << worker->err();
  // A worker's series carry its name, stable across restarts; the pid is a value.
  const std::map<std::string, std::string> pid = {{"worker", "w1"}};
  // A worker that stopped without removing its file (one starting now would
  // clear it away).
  std::ofstream(m_db + ".workers/999999.lock")
      << "pid=999999\nstarted=1\nprovider=p\nasset=\nclaimed=0\nend\n";

  // The record is rewritten just after the last outcome's line.
  ToolRun run;
  // Polls until the done count of 2 appears in the exported text, up to 200 passes at 50 ms.
  for (int i = 0; i < 200; ++i) {
    run = status({"--prometheus"});
    if (run.out.find("outcome=\"done\"} 2\n") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(run.status, 0) << run.err;
  // The tool must write nothing to stderr, even with the odd status and the stale lock present.
  EXPECT_EQ(run.err, "");
  std::string why_not;
  const std::optional<JsonValue> samples = parsed_by_prometheus_client(run.out, why_not);
  if (!samples) {
    // Without the parser the test is skipped, not failed.
    GTEST_SKIP() << why_not;
  }

  // Every status group in the database must equal the exported count for that status label.
  for (const auto& row :
       query_rows(m_db, "SELECT status, COUNT(*) AS n FROM asset_ai GROUP BY status")) {
    EXPECT_EQ(sample(*samples, "lorvane_assets", {{"status", *row.at("status")}}),
              std::stod(*row.at("n")))
        << *row.at("status");
  }
  EXPECT_EQ(sample(*samples, "lorvane_assets", {{"status", "we\"ird\\\nstatus"}}), 1);
  // Pending is still exported as 0 though no row has it.
  EXPECT_EQ(sample(*samples, "lorvane_assets", {{"status", "pending"}}), 0);
  EXPECT_EQ(sample(*samples, "lorvane_eligible_assets"), 0);
  EXPECT_EQ(sample(*samples, "lorvane_oldest_eligible_wait_seconds"), 0);
  // One running worker, and one stopped one from the planted lock.
  EXPECT_EQ(sample(*samples, "lorvane_workers", {{"state", "running"}}), 1);
  EXPECT_EQ(sample(*samples, "lorvane_workers", {{"state", "stopped"}}), 1);

  const std::vector<std::string> lines = worker->log_lines();
  // Counts the log lines that start with the given prefix, as a double so it compares with sample
  // values.
  const auto lines_with = [&](const std::string& start) {
    return static_cast<double>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.starts_with(start); }));
  };
  EXPECT_EQ(sample(*samples, "lorvane_worker_assets_total",
                   {{"worker", pid.at("worker")}, {"outcome", "done"}}),
            lines_with("done asset="));
  EXPECT_EQ(sample(*samples, "lorvane_worker_assets_total",
                   {{"worker", pid.at("worker")}, {"outcome", "failed"}}),
            lines_with("failed asset="));
  EXPECT_EQ(sample(*samples, "lorvane_worker_assets_total",
                   {{"worker", pid.at("worker")}, {"outcome", "requeued"}}),
            lines_with("transient error; re-queued"));
  EXPECT_EQ(lines_with("done asset="), 2);
  // For each operation the exported request count must equal what the station recorded at that
  // path.
  for (const char* operation : {"caption", "detect", "segment", "query"}) {
    const std::map<std::string, std::string> labels = {{"worker", pid.at("worker")},
                                                       {"operation", operation}};
    EXPECT_EQ(sample(*samples, "lorvane_worker_station_requests_total", labels),
              static_cast<double>(m_station.requests_to(std::string("/v1/") + operation).size()))
        << operation;
    const double seconds = sample(*samples, "lorvane_worker_station_request_seconds_total", labels);
    // The total time must be finite and not negative; for caption it must also be above zero.
    EXPECT_TRUE(seconds >= 0 && std::isfinite(seconds)) << operation << " " << seconds;
  }
  EXPECT_GT(sample(*samples, "lorvane_worker_station_request_seconds_total",
                   {{"worker", pid.at("worker")}, {"operation", "caption"}}),
            0);
  // No series is labelled by pid, so the stopped worker adds no per-worker counts.
  EXPECT_TRUE(std::isnan(sample(*samples, "lorvane_worker_assets_total", {{"pid", "999999"}})));
  EXPECT_EQ(sample(*samples, "lorvane_worker_pid", pid), static_cast<double>(worker->pid()));
  EXPECT_EQ(sample(*samples, "lorvane_up"), 1);

  // The shell exits 77 when promtool is absent, and that status skips the check.
  const ToolRun promtool = run_tool(
      "/bin/sh", {"-c", "command -v promtool >/dev/null || exit 77; promtool check metrics"}, {},
      "", run.out);
  if (promtool.status != 77) {
    EXPECT_EQ(promtool.status, 0) << promtool.out << promtool.err;
  }
}

// --output writes the file whole: a temporary file beside it renamed over
// it, so node_exporter's collector never reads half of one.
TEST_F(LiveWorkerStatus, OutputFileIsWrittenWhole) {
  // A stale file already stands at the target path, so the run must replace it.
  const std::string metrics_dir = m_dir.file("textfile");
  std::filesystem::create_directories(metrics_dir);
  const std::string file = metrics_dir + "/lorvane.prom";
  std::ofstream(file) << "stale\n";
  const ToolRun run = status({"--prometheus", "--output", file});
  ASSERT_EQ(run.status, 0) << run.err;
  // With --output nothing goes to stdout.
  EXPECT_EQ(run.out, "");
  // The same figures; the time they were read may be a second apart.
  const auto figures = [](const std::string& text) {
    // Drops the read-time line from both texts so the comparison covers only the figures.
    return std::regex_replace(text, std::regex("\nlorvane_status_read_time_seconds [0-9]+\n"),
                              "\n");
  };
  EXPECT_EQ(figures(read_file(file)), figures(status({"--prometheus"}).out));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(metrics_dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Only the target file remains, so no temporary file is left beside it.
  EXPECT_THAT(names, ElementsAre("lorvane.prom"));
  // Asking for --prometheus and --json together exits with status 2.
  EXPECT_EQ(status({"--prometheus", "--json"}).status, 2);
}

}  // namespace
}  // namespace lorvane::test
