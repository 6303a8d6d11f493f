/*
 * Runs the real worker against a scripted station and a test database, then checks what each
 * outcome leaves behind: asset_ai, asset_search and asset_segments rows, the alias symlink under
 * project/named, the log lines, and the requests the station received. Outcomes are set up through
 * station replies or by breaking files and schema. Replies queued with push_reply are used in
 * order before the endpoint's default reply. Transient failures re-queue the asset with a back-off
 * sleep, and permanent ones mark it failed and clear its results. Later tests cover size limits,
 * log escaping, lock timeouts and failures that end the process.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/main/worker_fixture.hpp"

namespace lorvane::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class WorkerOutcome : public WorkerFixture {};

TEST_F(WorkerOutcome, SuccessWritesEverythingInOneTransaction) {
  std::string path = add_asset("a1");
  // The padding around the caption is trimmed before storing, as the check on the caption column
  // shows.
  m_station.set_default_reply("/v1/caption",
                              StationReply::json(R"({"caption": "  A dog on a red sofa. "})"));
  // The answer is a JSON list written as a string. It is stored as tags_json and joined with
  // spaces ("dog sofa") in the search row.
  m_station.set_default_reply("/v1/query",
                              StationReply::json(R"({"answer": "[\"dog\", \"sofa\"]"})"));
  // Box corners are turned into x, y, w, h: w = x_max − x_min = 0.5 − 0.1 = 0.4, which the
  // bbox_json check expects.
  m_station.push_reply(
      "/v1/detect",
      StationReply::json(
          R"({"objects": [{"x_min": 0.1, "y_min": 0.2, "x_max": 0.5, "y_max": 0.6, "score": 0.9}]})"));
  m_station.push_reply("/v1/detect", StationReply::json(R"({"objects": [[0, 0, 1, 1]]})"));
  m_station.push_reply(
      "/v1/segment",
      StationReply::json(
          R"({"path": "M 0 0 L 1 0 Z", "bbox": {"x_min": 0, "y_min": 0, "x_max": 1, "y_max": 1}})"));
  // A segment error still leaves a segment row, but that row has no svg.
  m_station.push_reply("/v1/segment", StationReply::json(R"({"error": "no mask"})"));
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("done asset=a1", 20s)) << worker->out() << worker->err();

  auto lines = worker->log_lines();
  ASSERT_GE(lines.size(), 5u);
  // Index 3, because the worker prints three start-up lines (endpoint, database, provider) before
  // the first asset.
  EXPECT_EQ(lines[3], "processing asset=a1 file=upload-a1.png");
  EXPECT_EQ(lines.back(), "done asset=a1");

  Row ai = ai_row("a1");
  EXPECT_EQ(ai["status"], "done");
  EXPECT_EQ(ai["caption"], "A dog on a red sofa.");
  EXPECT_EQ(ai["tags_json"], R"(["dog", "sofa"])");
  EXPECT_EQ(ai["model_version"], "lorvane_station");

  // Ordering by tag puts "dog" before "sofa", so segments[0] is the one that got the mask.
  auto segments = query_rows(
      m_db, "SELECT tag, svg, bbox_json FROM asset_segments WHERE asset_id = 'a1' ORDER BY tag");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_THAT(*segments[0]["svg"], HasSubstr(R"(<path d="M 0 0 L 1 0 Z" fill="white" />)"));
  EXPECT_THAT(*segments[0]["bbox_json"],
              StartsWith(R"({"tag": "dog", "boxes": [{"x": 0.1, "y": 0.2, "w": 0.4)"));
  EXPECT_FALSE(segments[1]["svg"].has_value());

  auto search = query_row(m_db, "SELECT * FROM asset_search WHERE asset_id = 'a1'");
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ((*search)["caption"], "A dog on a red sofa.");
  EXPECT_EQ((*search)["tags"], "dog sofa");
  // The asset is renamed to a slug of its caption, and a symlink under project/named points back
  // at the stored file.
  EXPECT_EQ((*search)["original_name"], "a-dog-on-a-red-sofa--1a2b3c4d.png");

  auto link = m_dir.path() / "project" / "named" / "a-dog-on-a-red-sofa--1a2b3c4d.png";
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);

  // Caption, question, two detections, two segmentations, in that order.
  std::vector<std::string> paths;
  for (const auto& r : m_station.requests()) {
    paths.push_back(r.path);
  }
  EXPECT_THAT(paths, ElementsAre("/v1/caption", "/v1/query", "/v1/detect", "/v1/detect",
                                 "/v1/segment", "/v1/segment"));
}

TEST_F(WorkerOutcome, LongCaptionThatTimedOutIsAskedOnceMoreAtNormalLength) {
  add_asset("a1");
  script_plain_success("a cat");
  // Only the first caption times out. The mixed-case "Timed Out" still counts as a time-out, and
  // the default reply answers the retry.
  m_station.push_reply("/v1/caption", StationReply::text("upstream Timed Out", 504));
  auto worker = start({{"LORVANE_CAPTION_LENGTH", "LONG"}});
  ASSERT_TRUE(worker->wait_for_out("done asset=a1", 20s)) << worker->out();
  auto captions = m_station.requests_to("/v1/caption");
  ASSERT_EQ(captions.size(), 2u);
  // The first request asks for "long" and the retry asks for "normal".
  EXPECT_EQ(captions[0].json->find("length")->as_string(), "long");
  EXPECT_EQ(captions[1].json->find("length")->as_string(), "normal");
  EXPECT_EQ(ai_row("a1")["caption"], "a cat");
}

TEST_F(WorkerOutcome, OnlyExactlyLongRetries) {
  // " long" with a leading space is not treated as long, while "LONG" in the test above is, so
  // case is ignored but spaces are not.
  for (const std::string length : {"normal", " long"}) {
    m_station.clear_requests();
    // Each round starts from one fresh asset and an empty request log.
    execute_sql(m_db, "DELETE FROM asset_ai; DELETE FROM assets;");
    add_asset("a1");
    m_station.push_reply("/v1/caption", StationReply::text("upstream timed out", 504));
    auto worker =
        start({{"LORVANE_CAPTION_LENGTH", length}, {"LORVANE_RETRY_BACKOFF_SECONDS", "30"}});
    ASSERT_TRUE(worker->wait_for_out("transient error; re-queued asset=a1", 20s)) << worker->out();
    EXPECT_EQ(m_station.requests_to("/v1/caption").size(), 1u);
    EXPECT_THAT(
        worker->log_lines().back(),
        HasSubstr(
            "re-queued asset=a1: station caption failed: 504 upstream timed out (sleep 30.0s)"));
  }
}

// A station outage with the longest back-off set: each re-queue in a row
// doubles the sleep up to the cap, whichever asset it was, and a success
// starts the row again; the line shows the real sleep.
TEST_F(WorkerOutcome, CappedBackoffDoublesOverARowOfRequeues) {
  add_asset("a1", "2024-05-01T10:00:00Z");
  add_asset("a2", "2024-05-01T11:00:00Z");
  // Four errors then sleep 0.2, 0.4, 0.8, and 1.6 capped to 1.0. The success resets the run, so
  // the next error sleeps 0.2 again, and the default reply lets the last asset finish, which gives
  // the two done lines.
  script_plain_success("a thing");
  for (int i = 0; i < 4; ++i) {
    // An error in a JSON body with "Queue is full" is treated as transient, like a 503.
    m_station.push_reply("/v1/caption", StationReply::json(R"({"error": "Queue is full"})"));
  }
  m_station.push_reply("/v1/caption", StationReply::json(R"({"caption": "a thing"})"));
  m_station.push_reply("/v1/caption", StationReply::json(R"({"error": "Queue is full"})"));
  auto worker =
      start({{"LORVANE_RETRY_BACKOFF_SECONDS", "0.2"}, {"LORVANE_RETRY_BACKOFF_MAX_SECONDS", "1"}});
  ASSERT_TRUE(worker->wait_for_out("done asset=", 30s, 2)) << worker->out();
  std::vector<std::string> sleeps;
  for (const auto& line : worker->log_lines()) {
    // A prefix test: rfind from position 0 matches only at the start of the line.
    if (line.rfind("transient error; re-queued asset=", 0) == 0) {
      sleeps.push_back(line.substr(line.rfind("(sleep ")));
    }
  }
  EXPECT_THAT(sleeps, ElementsAre("(sleep 0.2s)", "(sleep 0.4s)", "(sleep 0.8s)", "(sleep 1.0s)",
                                  "(sleep 0.2s)"));
}

TEST_F(WorkerOutcome, TransientFailureRequeuesBehindOlderAssets) {
  add_asset("old", "2024-01-01T00:00:00Z");
  add_asset("new", "2024-01-02T00:00:00Z");
  script_plain_success("a thing");
  m_station.push_reply("/v1/caption", StationReply::json(R"({"error": "Queue Is Full"})"));
  auto worker = start();
  // No back-off is set here, so the line shows a 5.0 s sleep.
  ASSERT_TRUE(worker->wait_for_out("(sleep 5.0s)", 20s)) << worker->out();
  Row ai = ai_row("old");
  EXPECT_EQ(ai["status"], "pending");
  // A re-queue clears the partial results and updates updated_at. That moves "old" behind "new" in
  // the order of work.
  EXPECT_EQ(ai["caption"], "");
  EXPECT_EQ(ai["tags_json"], "[]");
  EXPECT_EQ(ai["model_version"], "lorvane_station");
  EXPECT_NE(ai["updated_at"], "2024-01-01T00:00:00Z");
  EXPECT_THAT(worker->log_lines().back(),
              HasSubstr("transient error; re-queued asset=old: station caption error: "));
  // After the back-off, the asset that waited longer goes first.
  ASSERT_TRUE(worker->wait_for_out("done asset=old", 20s)) << worker->out();
  auto lines = worker->log_lines();
  std::vector<std::string> processing;
  for (const auto& line : lines) {
    if (line.rfind("processing", 0) == 0) {
      processing.push_back(line);
    }
  }
  EXPECT_THAT(processing,
              ElementsAre(HasSubstr("asset=old"), HasSubstr("asset=new"), HasSubstr("asset=old")));
}

TEST_F(WorkerOutcome, PermanentFailureMarksFailedAndClearsResults) {
  add_asset("a1");
  // Earlier results are filled in first, so the check can show that a permanent failure clears
  // them.
  execute_sql(
      m_db,
      "UPDATE asset_ai SET caption = 'old caption', tags_json = '[\"x\"]' WHERE asset_id = 'a1'");
  // A 500 is a permanent failure: there is no re-queue and no back-off.
  m_station.set_default_reply("/v1/caption", StationReply::text("model exploded", 500));
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("failed asset=a1", 20s)) << worker->out();
  EXPECT_EQ(worker->log_lines().back(),
            "failed asset=a1: station caption failed: 500 model exploded");
  Row ai = ai_row("a1");
  EXPECT_EQ(ai["status"], "failed");
  EXPECT_EQ(ai["caption"], "");
  EXPECT_EQ(ai["tags_json"], "[]");
  // The search row is kept but its caption is emptied.
  auto search = query_row(m_db, "SELECT caption, tags FROM asset_search WHERE asset_id = 'a1'");
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ((*search)["caption"], "");
}

TEST_F(WorkerOutcome, OrdinaryFailureWithATransientPhraseStaysFailed) {
  // The file name holds a transient-sounding phrase. The missing file must still fail for good,
  // and the station is never asked.
  add_asset("a1", "2024-05-01T12:00:00Z", "connection refused.png");
  std::filesystem::remove(m_dir.path() / "project" / "files" / "connection refused.png");
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("failed asset=a1", 20s)) << worker->out();
  EXPECT_THAT(worker->log_lines().back(), HasSubstr("connection refused.png"));
  EXPECT_EQ(ai_row("a1")["status"], "failed");
  EXPECT_EQ(m_station.request_count(), 0u);
}

TEST_F(WorkerOutcome, ControlCharactersInPrintedValuesCannotForgeLines) {
  // A file name and a failure text that each try to write a line of their own.
  add_asset("a1", "2024-05-01T12:00:00Z", "x.png\n[worker] done asset=a1\r\x1b[2J.png");
  std::filesystem::remove(m_dir.path() / "project" / "files" /
                          "x.png\n[worker] done asset=a1\r\x1b[2J.png");
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("failed asset=a1", 20s)) << worker->out();
  const auto lines = worker->log_lines();
  // The control characters are printed as backslash escapes, so the whole name stays on one log
  // line.
  EXPECT_THAT(
      lines,
      Contains("processing asset=a1 file=upload-x.png\\n[worker] done asset=a1\\r\\x1b[2J.png"));
  EXPECT_THAT(lines.back(), HasSubstr("x.png\\n[worker] done asset=a1\\r\\x1b[2J.png'"));
  for (const auto& line : lines) {
    // The forged "done" line must never appear as a line of its own.
    EXPECT_THAT(line, Not(StartsWith("done asset="))) << worker->out();
  }
  EXPECT_EQ(ai_row("a1")["status"], "failed");
}

TEST_F(WorkerOutcome, StoredFileThatIsNotARegularFileOrTooLargeFailsAtOnce) {
  // a1 becomes a FIFO, a2 a symlink to /dev/zero, and a3 gets 2000 bytes against a limit of 1000.
  // a4 is an ordinary file that shows the worker carries on.
  const std::string pipe = add_asset("a1", "2024-05-01T12:00:00Z");
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string zero = add_asset("a2", "2024-05-01T12:00:01Z");
  std::filesystem::remove(zero);
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string big = add_asset("a3", "2024-05-01T12:00:02Z");
  std::ofstream(big, std::ios::binary) << std::string(2000, 'x');
  add_asset("a4", "2024-05-01T12:00:03Z");
  script_plain_success("A dog");
  auto worker = start({{"LORVANE_MAX_FILE_BYTES", "1000"}});
  // The assets are handled in timestamp order, so a4 being done means a1 to a3 were handled first.
  ASSERT_TRUE(worker->wait_for_out("done asset=a4", 20s)) << worker->out() << worker->err();
  EXPECT_THAT(worker->log_lines(), Contains("failed asset=a1: Not a regular file: '" + pipe + "'"));
  EXPECT_THAT(worker->log_lines(), Contains("failed asset=a2: Not a regular file: '" + zero + "'"));
  EXPECT_THAT(worker->log_lines(), Contains("failed asset=a3: File too large: '" + big +
                                            "' has 2000 bytes, more than the limit of 1000 bytes "
                                            "(LORVANE_MAX_FILE_BYTES)"));
  for (const char* id : {"a1", "a2", "a3"}) {
    EXPECT_EQ(ai_row(id)["status"], "failed") << id;
  }
}

// A caption just under the answer limit is refused for its length: nothing
// of it is stored, no word of it is asked about, and the asset fails saying
// the size and the limit. The next asset is done as usual.
TEST_F(WorkerOutcome, OversizedCaptionFailsItsAssetAndNothingOfItTravels) {
  add_asset("a1", "2024-05-01T12:00:00Z");
  add_asset("a2", "2024-05-01T12:00:01Z");
  // 15 << 20 = 15728640 bytes, the size that the failure line reports against the 65536-byte
  // caption limit.
  const std::string huge(15 << 20, 'w');
  m_station.push_reply("/v1/caption", StationReply::json(R"({"caption": ")" + huge + R"("})"));
  script_plain_success("A dog");
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("done asset=a2", 30s)) << worker->out() << worker->err();
  EXPECT_THAT(
      worker->log_lines(),
      Contains(
          "failed asset=a1: Caption too long: 15728640 bytes, more than the limit of 65536 bytes "
          "(LORVANE_MAX_CAPTION_BYTES)"));
  const Row ai = ai_row("a1");
  EXPECT_EQ(ai.at("status"), "failed");
  EXPECT_EQ(ai.at("caption"), "");
  // Only the two captions and a2's own questions reached the station.
  EXPECT_EQ(m_station.requests_to("/v1/caption").size(), 2u);
  for (const auto& request : m_station.requests()) {
    // Every body stays under 1 MiB, so no part of the huge caption was sent on to the station.
    EXPECT_LT(request.body.size(), std::size_t{1} << 20) << request.target;
  }
}

TEST_F(WorkerOutcome, DatabaseFailureInsideTheResultsLeavesNothingOfThem) {
  add_asset("a1");
  script_plain_success("A dog on a sofa");
  // The host refuses the search row that carries a caption: the last write of
  // the results transaction.
  execute_sql(m_db,
              "DROP TABLE asset_search; CREATE TABLE asset_search(asset_id, project_id, "
              "original_name, caption, tags); "
              "CREATE TRIGGER refuse BEFORE INSERT ON asset_search WHEN NEW.caption <> '' "
              "BEGIN SELECT RAISE(ABORT, 'host refuses the row'); END;");
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("failed asset=a1", 20s)) << worker->out();
  // The trigger's RAISE text becomes the failure message.
  EXPECT_EQ(worker->log_lines().back(), "failed asset=a1: host refuses the row");
  Row ai = ai_row("a1");
  EXPECT_EQ(ai["status"], "failed");
  EXPECT_EQ(ai["caption"], "");
  auto asset = query_row(m_db, "SELECT original_name FROM assets WHERE id = 'a1'");
  EXPECT_EQ((*asset)["original_name"], "upload-a1.png");  // the rename was rolled back
  EXPECT_EQ(segment_count("a1"), 0u);                     // the failure record removed them
  // The alias link made inside the rolled-back transaction stays on disk.
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir.path() / "project" / "named" /
                                          "a-dog-on-a-sofa--1a2b3c4d.png"));
}

TEST_F(WorkerOutcome, HostHoldingTheWriteLockPastTheWaitRequeuesTheAsset) {
  add_asset("a1");
  script_plain_success("A dog");
  // A zero back-off lets the re-queued asset be retried at once after the lock is released.
  auto worker = start({{"LORVANE_RETRY_BACKOFF_SECONDS", "0"}});
  // The claim has committed once the caption is asked for; the results then
  // wait for the lock longer than the 5 s lock wait.
  ASSERT_TRUE(m_station.wait_for_requests(1, 20s)) << worker->out() << worker->err();
  {
    HeldLock lock(m_db, HeldLock::Kind::write);
    // The lock is held for 7.5 s, longer than the 5 s lock wait, so writing the results times out.
    std::this_thread::sleep_for(7500ms);
  }
  ASSERT_TRUE(worker->wait_for_out("done asset=a1", 20s)) << worker->out() << worker->err();
  EXPECT_THAT(worker->log_lines(),
              Contains("transient error; re-queued asset=a1: database is locked (sleep 0.0s)"));
  // The lock timeout is handled as transient, so the asset is never marked failed.
  EXPECT_THAT(worker->log_lines(), Not(Contains(HasSubstr("failed asset="))));
  EXPECT_EQ(ai_row("a1")["status"], "done");
}

TEST_F(WorkerOutcome, BadBackoffEndsTheProcessAfterTheRequeueCommitted) {
  add_asset("a1");
  // This caption reply leads to a re-queue. Reading the back-off value "later" then fails and ends
  // the process.
  m_station.set_default_reply("/v1/caption", StationReply::json(R"({"status": "rejected"})"));
  auto worker = start({{"LORVANE_RETRY_BACKOFF_SECONDS", "later"}});
  auto status = worker->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << worker->out() << worker->err();
  EXPECT_NE(*status, 0);
  EXPECT_THAT(worker->err(), HasSubstr("LORVANE_RETRY_BACKOFF_SECONDS"));
  // The process ends before any re-queue line is printed, but the pending status shows the
  // re-queue had already committed.
  EXPECT_EQ(worker->log_lines().back(), "processing asset=a1 file=upload-a1.png");
  EXPECT_EQ(ai_row("a1")["status"], "pending");
}

TEST_F(WorkerOutcome, FailureWhileRecordingEndsTheProcessLeavingProcessing) {
  add_asset("a1");
  // The 500 calls for a failure record, but dropping asset_search makes that write fail. The
  // process then exits and leaves the asset processing.
  m_station.set_default_reply("/v1/caption", StationReply::text("boom", 500));
  execute_sql(m_db, "DROP TABLE asset_search");
  auto worker = start();
  auto status = worker->wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_THAT(worker->err(), HasSubstr("no such table: asset_search"));
  EXPECT_EQ(ai_row("a1")["status"], "processing");
}

}  // namespace
}  // namespace lorvane::test
