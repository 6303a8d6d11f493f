/*
 * Runs the real worker and checks that SIGINT or SIGTERM ends it promptly in each state where it
 * waits: a station request that never answers, the poll sleep, the back-off sleep, a database lock
 * wait, a folder crowded with leftover lock files, and an embedding model download. Each test
 * first drives the worker into that state with fixture helpers and station replies, then calls
 * expect_prompt_end. Some tests also check the asset status that the interrupt leaves in the
 * database.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/main/worker_fixture.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class WorkerInterrupt : public WorkerFixture {};

// An interrupt ends the process promptly, whatever it is waiting for, with a
// non-zero status and a message on standard error.
void expect_prompt_end(WorkerProcess& worker, int signal_number) {
  worker.send(signal_number);
  auto status = worker.wait_exit(3s);
  // A fatal assertion here only returns from this helper, so the calling test still runs its own
  // checks after it.
  ASSERT_TRUE(status.has_value()) << "still running after the signal";
  EXPECT_NE(*status, 0);
  EXPECT_THAT(worker.err(), HasSubstr("interrupted"));
}

TEST_F(WorkerInterrupt, DuringASlowStationRequestLeavesTheAssetProcessing) {
  add_asset("a1");
  // The caption request is kept open, so the worker is blocked inside it when the signal comes.
  m_station.set_default_reply("/v1/caption", StationReply::never_answer());
  auto worker = start();
  // One request reaching the station shows that the worker is past start-up and waiting on the
  // reply.
  ASSERT_TRUE(m_station.wait_for_requests(1, 20s));
  expect_prompt_end(*worker, SIGINT);
  // No outcome is recorded, so the claimed asset keeps the status it had while being worked on.
  EXPECT_EQ(ai_row("a1")["status"], "processing");
  EXPECT_EQ(worker->log_lines().back(), "processing asset=a1 file=upload-a1.png");
}

TEST_F(WorkerInterrupt, DuringThePollSleep) {
  // A 60 s poll interval keeps the worker asleep far longer than the 3 s the helper allows, so
  // only the signal can end it in time.
  auto worker = start({{"LORVANE_POLL_SECONDS", "60"}});
  // The provider line is among the start-up lines, and the 200 ms pause gives the worker time to
  // reach the sleep.
  ASSERT_TRUE(worker->wait_for_out("provider=", 10s));
  std::this_thread::sleep_for(200ms);
  expect_prompt_end(*worker, SIGTERM);
}

TEST_F(WorkerInterrupt, DuringTheBackoffSleep) {
  add_asset("a1");
  // A 503 is handled as a transient failure, so the asset is re-queued and the worker sleeps for
  // the 60 s back-off.
  m_station.set_default_reply("/v1/caption", StationReply::text("queue is full", 503));
  auto worker = start({{"LORVANE_RETRY_BACKOFF_SECONDS", "60"}});
  ASSERT_TRUE(worker->wait_for_out("(sleep 60.0s)", 20s));
  expect_prompt_end(*worker, SIGINT);
  // The re-queue committed before the sleep began, so the asset is back to pending.
  EXPECT_EQ(ai_row("a1")["status"], "pending");
}

TEST_F(WorkerInterrupt, DuringALockWait) {
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("provider=", 10s));
  // The lock stays held until the end of the test, so the signal arrives while the worker is still
  // waiting for it.
  HeldLock lock(m_db, HeldLock::Kind::exclusive);
  std::this_thread::sleep_for(500ms);  // the worker now waits for the lock
  expect_prompt_end(*worker, SIGINT);
}

// Thousands of empty files of workers killed before writing theirs, in the
// folder while the worker runs: its passes go on, remove them, and a signal
// ends it promptly.
TEST_F(WorkerInterrupt, WithThousandsOfFilesLeftByKilledWorkers) {
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("provider=", 10s));
  const std::string folder = m_db + ".workers";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  for (int i = 0; i < 5000; ++i) {
    // Numbered names from 300000 to 304999, all empty.
    std::ofstream(folder + "/" + std::to_string(300000 + i) + ".lock");
  }
  for (const char* id : {"a1", "a2", "a3"}) {
    add_asset(id);
  }
  script_plain_success("a cat");
  // The count argument waits for the third "done asset=" line, one for each asset.
  ASSERT_TRUE(worker->wait_for_out("done asset=", 20s, 3)) << worker->out();
  const auto left = [&] { return std::distance(std::filesystem::directory_iterator(folder), {}); };
  // Polls for at most 100 × 100 ms = 10 s until only one entry remains.
  for (int i = 0; i < 100 && left() > 1; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left(), 1);  // the worker's own file
  for (int i = 0; i < 5000; ++i) {
    // A second batch, 400000 to 404999, goes in just before the signal, so the interrupt meets a
    // crowded folder again.
    std::ofstream(folder + "/" + std::to_string(400000 + i) + ".lock");
  }
  expect_prompt_end(*worker, SIGTERM);
}

TEST_F(WorkerInterrupt, DuringAnEmbeddingModelDownload) {
  add_asset("a1");
  script_plain_success("a cat");
  // The model download never gets an answer, so the worker hangs on it after the station
  // questions.
  m_station.set_default_reply("/org/model/resolve/main/modules.json", StationReply::never_answer());
  auto worker = start({{"LORVANE_EMBEDDING_MODEL", "org/model"},
                       {"HF_HUB_OFFLINE", "0"},
                       {"HF_ENDPOINT", m_station.base_url()},
                       {"HF_HOME", m_dir.file("hf-home")}});
  ASSERT_TRUE(m_station.wait_for_requests(4, 20s));  // caption, question, detections, the download
  ASSERT_TRUE(worker->wait_for_out("processing asset=a1", 5s));
  std::this_thread::sleep_for(300ms);
  // Confirms that the download request really reached the station before the signal is sent.
  ASSERT_FALSE(m_station.requests_to("/org/model/resolve/main/modules.json").empty());
  expect_prompt_end(*worker, SIGINT);
  EXPECT_EQ(ai_row("a1")["status"], "processing");
  // The interrupt must not show up as a download failure that turns embeddings off.
  EXPECT_THAT(worker->out(), Not(HasSubstr("embeddings disabled")));
}

}  // namespace
}  // namespace lorvane::test
