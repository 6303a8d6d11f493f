// Reliability under a busy host and under sudden death: whatever happens,
// the database stays sound, no asset ever holds part of a result, and every
// asset ends "done".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "tests/main/worker_fixture.hpp"
#include "tests/support/host_writer.hpp"
#include "worker/common/json_reader.hpp"

namespace lorvane::test {
namespace {

using namespace std::chrono_literals;

// Runs the worker process against a queue of assets and a scripted station, then checks the
// database file after contention or kills.
class Reliability : public WorkerFixture {
 protected:
  void add_queue(int count) {
    for (int i = 0; i < count; ++i) {
      char stamp[32];
      // The seconds field is the index, which gives distinct, ordered stamps for queues of up to
      // 60 assets; the tests use 12 to 24.
      std::snprintf(stamp, sizeof stamp, "2024-05-01T12:00:%02dZ", i);
      add_asset("asset-" + std::to_string(i), stamp);
    }
  }

  // Each endpoint replies only after the delay, which widens the window in which the host writer
  // or a kill can land mid-asset.
  void script_station(std::chrono::milliseconds delay) {
    m_station.set_default_reply(
        "/v1/caption", StationReply::json(R"({"caption": "A dog on a sofa"})").after(delay));
    m_station.set_default_reply(
        "/v1/query", StationReply::json(R"({"answer": "[\"dog\", \"sofa\"]"})").after(delay));
    m_station.set_default_reply(
        "/v1/detect", StationReply::json(R"({"objects": [[0.1, 0.1, 0.5, 0.5]]})").after(delay));
    m_station.set_default_reply("/v1/segment",
                                StationReply::json(R"({"path": "M 0 0 L 1 1 Z"})").after(delay));
  }

  // Sound file; each asset either holds its whole result or none of it.
  void expect_sound_and_whole() {
    auto check = query_row(m_db, "PRAGMA integrity_check");
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ((*check)["integrity_check"], "ok");
    // A worker killed before its first connection has not made its tables.
    const bool has_segments =
        query_row(m_db, "SELECT name FROM sqlite_master WHERE name = 'asset_segments'").has_value();
    // For each test asset, done must match a non-empty caption, the tags in tags_json must equal
    // the tags of its segment rows, and a done asset must hold the scripted tags and a matching
    // search row.
    for (const auto& ai :
         query_rows(m_db, "SELECT * FROM asset_ai WHERE asset_id LIKE 'asset-%'")) {
      const std::string id = *ai.at("asset_id");
      std::set<std::string> tags;
      // A null tags_json leaves the set empty, which then requires that the asset has no segment
      // rows.
      if (ai.at("tags_json")) {
        const JsonValue list = parse_json(*ai.at("tags_json"));
        for (const auto& tag : list.as_array()) {
          tags.insert(tag.as_string());
        }
      }
      std::set<std::string> segment_tags;
      if (has_segments) {
        for (auto& row :
             query_rows(m_db, "SELECT tag FROM asset_segments WHERE asset_id = ?", {id})) {
          segment_tags.insert(*row["tag"]);
        }
      }
      const bool done = ai.at("status") == "done";
      const bool captioned = ai.at("caption").has_value() && !ai.at("caption")->empty();
      EXPECT_EQ(done, captioned) << id;
      EXPECT_EQ(tags, segment_tags) << id;
      if (done) {
        EXPECT_EQ(tags, (std::set<std::string>{"dog", "sofa"})) << id;
        auto search = query_row(m_db, "SELECT caption FROM asset_search WHERE asset_id = ?", {id});
        ASSERT_TRUE(search.has_value()) << id;
        EXPECT_EQ((*search)["caption"], "A dog on a sofa") << id;
      }
    }
  }

  std::size_t done_count() {
    return query_rows(
               m_db,
               "SELECT asset_id FROM asset_ai WHERE status = 'done' AND asset_id LIKE 'asset-%'")
        .size();
  }

  // Polls every 100 ms until the done count reaches the target; one last count after the deadline
  // catches an asset that finished during the final sleep.
  bool wait_all_done(std::size_t count, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done_count() == count) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return done_count() == count;
  }
};

TEST_F(Reliability, BusyHostNeverSeesPartialResults) {
  const int count = 24;
  add_queue(count);
  execute_sql(m_db, "PRAGMA journal_mode=WAL");
  script_station(10ms);
  {
    // Host and worker live only in this block, so both are stopped by their destructors before the
    // file is checked.
    HostWriter host(m_db, HostWriter::LongHolds::yes);
    // A short backoff keeps the re-queues caused by the busy host from stretching the test.
    auto worker = start({{"LORVANE_RETRY_BACKOFF_SECONDS", "0.1"}});
    ASSERT_TRUE(wait_all_done(count, 120s)) << worker->out() << worker->err();
    // The busy host must not have made the worker exit.
    EXPECT_TRUE(worker->running()) << worker->err();
    // These bounds show that the host really wrote often and held long locks during the run.
    EXPECT_GT(host.writes(), 10);
    EXPECT_GT(host.long_holds(), 0);
  }
  expect_sound_and_whole();
}

TEST_F(Reliability, BusyHostWithRollbackJournal) {
  const int count = 12;
  add_queue(count);
  script_station(10ms);
  {
    HostWriter host(m_db, HostWriter::LongHolds::yes);
    auto worker = start({{"LORVANE_RETRY_BACKOFF_SECONDS", "0.1"}});
    ASSERT_TRUE(wait_all_done(count, 120s)) << worker->out() << worker->err();
    EXPECT_TRUE(worker->running()) << worker->err();
  }
  expect_sound_and_whole();
}

TEST_F(Reliability, KilledAtRandomMomentsThenFinishes) {
  const int count = 20;
  add_queue(count);
  script_station(10ms);
  // A fixed seed makes the kill moments, between 20 and 300 ms after start, the same on every run.
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> wait_ms(20, 300);
  for (int round = 0; round < 25; ++round) {
    auto worker = start();
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(rng)));
    worker->send(SIGKILL);
    // SIGKILL allows no cleanup; the test waits for the exit before reading the file the worker
    // held.
    ASSERT_TRUE(worker->wait_exit(10s).has_value());
    expect_sound_and_whole();
    // Stops at the first round that breaks a rule, before later rounds bury its report.
    if (HasFailure()) {
      return;
    }
  }
  // After the killed rounds, one uninterrupted worker must finish the whole queue from whatever
  // state was left.
  auto worker = start();
  ASSERT_TRUE(wait_all_done(count, 120s)) << worker->out() << worker->err();
  worker->send(SIGTERM);
  worker->wait_exit(10s);
  expect_sound_and_whole();
}

}  // namespace
}  // namespace lorvane::test
