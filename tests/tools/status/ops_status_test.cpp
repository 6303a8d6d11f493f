// lorvane-status run as a program on real database files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/main/presence_record.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/host_names.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds an asset row named after its id with a ".jpg" suffix; mime_type defaults to image/jpeg
// and every other field is left as AssetRow sets it.
AssetRow asset(const std::string& id, const std::string& mime = "image/jpeg") {
  AssetRow row;
  row.id = id;
  row.original_name = id + ".jpg";
  row.mime_type = mime;
  return row;
}

// Builds an analysis row with the given status, stamp and optional model label; tags_json and the
// other fields are left unset.
AiRow ai(const std::string& status, const std::string& updated_at,
         Text model_version = std::nullopt) {
  AiRow row;
  row.status = status;
  row.updated_at = updated_at;
  row.model_version = model_version;
  return row;
}

// A queue: two pending images, one processing, one done, two failed, and
// assets that wait but are not eligible (a video, one in the trash).
class StatusQueue : public ::testing::Test {
 protected:
  // Eight assets in all: pending 4 (the two images, the video and the trashed one), processing 1,
  // done 1, failed 2.
  void SetUp() override {
    create_host_database(m_db);
    insert_asset(m_db, asset("old-pending"), ai("pending", "2024-05-01T10:00:00Z"));
    insert_asset(m_db, asset("new-pending"), ai("pending", "2024-05-01T11:00:00Z"));
    insert_asset(m_db, asset("busy"), ai("processing", "2024-05-01T10:30:00Z"));
    insert_asset(m_db, asset("finished"), ai("done", "2024-05-01T09:00:00Z", "lorvane_station"));
    insert_asset(m_db, asset("broke-early"),
                 ai("failed", "2024-05-01T08:00:00Z", "lorvane_station"));
    insert_asset(m_db, asset("broke-late"), ai("failed", "2024-05-01T12:00:00Z", "hf-endpoint"));
    insert_asset(m_db, asset("movie", "video/mp4"), ai("pending", "2024-04-01T00:00:00Z"));
    AssetRow trashed = asset("trashed");
    trashed.deleted_at = "2024-05-02T00:00:00Z";
    insert_asset(m_db, trashed, ai("pending", "2024-04-01T00:00:00Z"));
  }

  // Opening and closing a worker connection adds the worker's tables; tests that skip this see
  // "none yet".
  void add_worker_tables() { store::connect(m_db).close(); }

  // Runs lorvane-status on this database; input, when given, becomes its standard input.
  ToolRun status(std::vector<std::string> args = {}, const std::string& input = "") {
    return run_tool(tool_path("lorvane-status"), args, {{"LORVANE_DB_PATH", m_db}}, "", input);
  }

  TempDir m_dir;
  std::string m_db = m_dir.file("library.sqlite3");
};

TEST_F(StatusQueue, CountsStatusesAndNamesTheOldestEligibleAsset) {
  add_worker_tables();
  const ToolRun run = status();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("pending            4\n"));
  EXPECT_THAT(run.out, HasSubstr("processing         1\n"));
  EXPECT_THAT(run.out, HasSubstr("done               1  (1 without tags)\n"));
  EXPECT_THAT(run.out, HasSubstr("failed             2\n"));
  EXPECT_THAT(run.out, HasSubstr("total              8\n"));
  // The video and the trashed asset wait, but the worker never takes them.
  EXPECT_THAT(run.out, HasSubstr("eligible now: 3 "));
  EXPECT_THAT(run.out, HasSubstr("oldest eligible: old-pending (old-pending.jpg), queued at "
                                 "2024-05-01T10:00:00Z, waiting "));
  EXPECT_THAT(run.out, HasSubstr("worker tables: 0 embeddings, 0 segment rows"));
  EXPECT_EQ(run.err, "");
}

// The worker's own rule: the processing asset a running worker holds (its
// locked file names it) is not eligible; once that worker is gone it is.
TEST_F(StatusQueue, EligibleCountLeavesOutWhatARunningWorkerHolds) {
  add_worker_tables();
  // Presence files sit in the database path plus ".workers" and are named by pid; this one claims
  // busy.
  std::filesystem::create_directory(m_db + ".workers");
  const std::string file = m_db + ".workers/4242.lock";
  PresenceRecord record;
  record.pid = 4242;
  record.started_at = 1;
  record.asset_id = "busy";
  record.claimed_at = 2;
  std::ofstream(file) << format_presence(record);
  // This test's process takes a non-blocking exclusive flock, so the status sees the file as held
  // by a running worker; once the descriptor is closed the lock is gone and busy counts again.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ToolRun run = status();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("eligible now: 2 "));
  ::close(fd);
  run = status();
  EXPECT_THAT(run.out, HasSubstr("eligible now: 3 "));
}

TEST_F(StatusQueue, ListsFailuresNewestFirstWithModelLabel) {
  const ToolRun run = status();
  ASSERT_EQ(run.status, 0) << run.err;
  // Newest first: broke-late (12:00) must come before broke-early (08:00); without --log the
  // output ends with a hint to pass one.
  const auto late =
      run.out.find("  broke-late (broke-late.jpg) at 2024-05-01T12:00:00Z model=hf-endpoint\n");
  const auto early = run.out.find(
      "  broke-early (broke-early.jpg) at 2024-05-01T08:00:00Z model=lorvane_station\n");
  ASSERT_NE(late, std::string::npos) << run.out;
  ASSERT_NE(early, std::string::npos) << run.out;
  EXPECT_LT(late, early);
  EXPECT_THAT(run.out, HasSubstr("pass --log WORKER_LOG"));
}

TEST_F(StatusQueue, TakesFailureReasonsFromTheWorkerLog) {
  const std::string log = m_dir.file("worker.log");
  // The last failure line for broke-late supplies the reason; broke-lateral must not match, so ids
  // are matched whole; --failures 1 lists only the newest failure.
  write_file(log,
             "[worker] processing asset=broke-late file=broke-late.jpg\n"
             "[worker] failed asset=broke-late: first try\n"
             "[worker] failed asset=broke-late: HTTP 500 from /v1/caption: boom\n"
             "[worker] failed asset=broke-lateral: not this one\n");
  const ToolRun run = status({"--log", log, "--failures", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("broke-late (broke-late.jpg) at 2024-05-01T12:00:00Z "
                        "model=hf-endpoint\n    reason: HTTP 500 from /v1/caption: boom\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("broke-early")));
  EXPECT_THAT(run.out, Not(HasSubstr("--log WORKER_LOG")));
}

// A list cut short says how many it left out, and how to see them.
TEST_F(StatusQueue, FailuresBeyondTheListAreCounted) {
  // An empty shown string means no " more (" line is expected; not_listed is the count the JSON
  // must report in recent_failures_not_listed.
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    std::int64_t not_listed;
  };
  // With two failures: listing 1 leaves 1 out, listing 0 leaves both out, and the default lists
  // both and leaves none out.
  const std::vector<Case> cases = {
      {{"--failures", "1"}, "  ... and 1 more (--failures 2 lists them all)\n", 1},
      {{"--failures", "0"},
       "recent failures: 2 failed, none listed (--failures N lists them)\n",
       2},
      {{}, "", 0},
  };
  for (const Case& c : cases) {
    const ToolRun run = status(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.shown.empty()) {
      EXPECT_THAT(run.out, Not(HasSubstr(" more ("))) << run.out;
    } else {
      EXPECT_THAT(run.out, HasSubstr(c.shown)) << run.out;
    }
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    EXPECT_EQ(parse_json(status(json_args).out).find("recent_failures_not_listed")->as_int(),
              c.not_listed);
  }
}

// A database that cannot be read still gives a scraper lorvane_up 0, over a
// textfile's old figures too, and the status fails.
TEST_F(StatusQueue, AnUnreadableDatabaseGivesTheMetricThatItIsDown) {
  // The first run writes lorvane_up 1 to the textfile; the database is then replaced by plain
  // text, and the second run must exit 1 and overwrite the file with lorvane_up 0 and the read
  // time, leaving no asset figures.
  const std::string file = m_dir.file("lorvane.prom");
  ASSERT_EQ(status({"--prometheus", "--output", file}).status, 0);
  EXPECT_THAT(read_file(file), HasSubstr("lorvane_up 1\n"));
  std::filesystem::remove(m_db);
  write_file(m_db, "not a database\n");
  const ToolRun run = status({"--prometheus", "--output", file});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("file is not a database"));
  const std::string text = read_file(file);
  EXPECT_THAT(text, HasSubstr("lorvane_up 0\n"));
  EXPECT_THAT(text, HasSubstr("lorvane_status_read_time_seconds "));
  EXPECT_THAT(text, Not(HasSubstr("lorvane_assets")));
}

// Stored names and logged reasons reach the terminal with their control
// characters escaped, C1 ones (CSI U+009B, a raw OSC) as well as C0, as the
// worker's own log writes them.
TEST_F(StatusQueue, ControlCharactersFromTheDatabaseAndTheLogAreEscaped) {
  // char(155) stores U+009B and char(27) ESC, so the stored name holds a CSI sequence, an OSC
  // sequence and a BEL.
  execute_sql(m_db,
              "UPDATE assets SET original_name = 'evil' || char(155) || '2J' || char(27) || ']0;t' "
              "|| char(7) "
              "WHERE id = 'broke-late'");
  const std::string log = m_dir.file("worker.log");
  // The literal is split after \x9b so the following "31" is not read as more hex digits; "\\x1b"
  // is four plain characters, which pass through the escaping unchanged.
  write_file(log,
             "[worker] failed asset=broke-late: bad \xc2\x9b"
             "31m answer \\x1b\n");
  const ToolRun run = status({"--log", log});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("broke-late (evil\\u009b2J\\x1b]0;t\\x07) at "));
  EXPECT_THAT(run.out, HasSubstr("    reason: bad \\u009b31m answer \\x1b\n"));
  // None of the raw control bytes, including the UTF-8 form of U+009B, may reach the output.
  for (const char* raw : {"\x1b", "\x07", "\xc2\x9b"}) {
    EXPECT_THAT(run.out, Not(HasSubstr(raw)));
  }
}

TEST_F(StatusQueue, ReadsTheLogFromStandardInputAsTheJournalPrintsIt) {
  // Journal lines carry a syslog or ISO stamp, a host and the unit tag before the worker's text;
  // the sshd line quoting "[worker] failed" is not from the worker, so its "forged" reason must
  // not replace boom.
  const std::string journal =
      "Dec 17 05:55:17 host lorvane-worker[1234]: [worker] processing asset=broke-late file=x\n"
      "Dec 17 05:55:18 host lorvane-worker[1234]: [worker] failed asset=broke-late: HTTP 500: "
      "boom\n"
      "2026-12-17T05:55:19+0000 host lorvane-worker[1234]: [worker] failed asset=broke-early: "
      "[Errno 2] No such file or directory: '/srv/a.jpg'\n"
      "Dec 17 05:55:20 host sshd[99]: someone said [worker] failed asset=broke-late: forged\n";
  // "-" makes --log read from standard input.
  const ToolRun run = status({"--log", "-"}, journal);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("model=hf-endpoint\n    reason: HTTP 500: boom\n"));
  EXPECT_THAT(run.out, HasSubstr("model=lorvane_station\n    reason: [Errno 2] No such file or "
                                 "directory: '/srv/a.jpg'\n"));
}

TEST_F(StatusQueue, CountsDoneAssetsWithoutTags) {
  // Adds seven done rows. Together with the fixture's finished asset, whose tags ai() leaves
  // unset, five have no tags: empty, spaced, no-list, empty-text and finished. Tagged, not-json
  // and object do not count.
  const std::vector<std::pair<std::string, Text>> done = {
      {"empty", "[]"},           {"spaced", " [ ] "},   {"tagged", "[\"dog\"]"},
      {"no-list", std::nullopt}, {"not-json", "[oops"}, {"object", "{}"},
      {"empty-text", ""}};
  for (const auto& [id, tags] : done) {
    AiRow row = ai("done", "2024-05-01T09:00:00Z");
    row.tags_json = tags;
    insert_asset(m_db, asset(id), row);
  }
  AiRow pending = ai("pending", "2024-05-01T09:00:00Z");
  pending.tags_json = "[]";
  // A pending row with an empty list must not count, because only done rows are counted.
  insert_asset(m_db, asset("pending-empty"), pending);
  const ToolRun run = status();
  ASSERT_EQ(run.status, 0) << run.err;
  // A null or empty list counts, as for the re-queue tool; text that is not
  // a JSON array does not.
  EXPECT_THAT(run.out, HasSubstr("done               8  (5 without tags)\n"));
  EXPECT_EQ(parse_json(status({"--json"}).out).find("done_without_tags")->as_int(), 5);
}

TEST_F(StatusQueue, SaysWhenNoWorkerHasRecordedItself) {
  // No worker tables and no presence directory here; the message names the directory it looked in,
  // and busy is listed as held by no running worker.
  const ToolRun run = status();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("workers: none running (no worker has recorded itself in " + m_db +
                                 ".workers)\nprocessing: 1\n  busy (busy.jpg), claimed "));
  EXPECT_THAT(run.out, HasSubstr(": no running worker holds it"));
}

TEST_F(StatusQueue, JsonGivesTheSameFacts) {
  add_worker_tables();
  const ToolRun run = status({"--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const JsonValue doc = parse_json(run.out);
  EXPECT_EQ(doc.find("database")->as_string(), m_db);
  EXPECT_EQ(doc.find("counts")->find("pending")->as_int(), 4);
  EXPECT_EQ(doc.find("counts")->find("failed")->as_int(), 2);
  EXPECT_EQ(doc.find("total")->as_int(), 8);
  EXPECT_EQ(doc.find("eligible")->as_int(), 3);
  const JsonValue* oldest = doc.find("oldest_eligible");
  EXPECT_EQ(oldest->find("asset_id")->as_string(), "old-pending");
  // The stamp lies far in the past, so the wait must exceed one hour; with no log and no recorded
  // reason, reason is null.
  EXPECT_GT(oldest->find("waited_seconds")->as_double(), 3600.0);
  EXPECT_TRUE(doc.find("worker_tables")->as_bool());
  const auto& failures = doc.find("recent_failures")->as_array();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].find("asset_id")->as_string(), "broke-late");
  EXPECT_EQ(failures[0].find("model_version")->as_string(), "hf-endpoint");
  EXPECT_TRUE(failures[0].find("reason")->is_null());
}

// Without a log: the reasons the worker recorded, and the host's own names
// beside the display names it wrote.
TEST_F(StatusQueue, ShowsRecordedReasonsAndKeptHostNames) {
  add_worker_tables();
  {
    // The host name, the new display name and the failure record are written in one transaction,
    // committed together.
    store::Connection con = store::connect(m_db);
    store::Job job;
    job.asset_id = "broke-late";
    store::Transaction transaction(con);
    store::keep_host_name(con, "broke-late", "a-broken-thing.jpg");
    store::set_original_name(con, "broke-late", "a-broken-thing.jpg");
    (void)store::record_failure(con, job, store::AssetStatus::failed,
                                "station caption failed: 500 boom", "hf-endpoint");
    transaction.commit();
  }
  const ToolRun run = status();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(
      run.out,
      HasSubstr(
          "  broke-late (a-broken-thing.jpg; host name broke-late.jpg) at 2024-05-01T12:00:00Z"
          " model=hf-endpoint\n    reason: station caption failed: 500 boom\n"));
  // broke-early has no record: the hint to read the log stays for it.
  EXPECT_THAT(run.out, HasSubstr("pass --log WORKER_LOG"));

  const JsonValue doc = parse_json(status({"--json"}).out);
  const auto& failures = doc.find("recent_failures")->as_array();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].find("host_name")->as_string(), "broke-late.jpg");
  EXPECT_EQ(failures[0].find("reason")->as_string(), "station caption failed: 500 boom");
  // recorded_at equals broke-late's stamp from the fixture, and broke-early, with no record, has a
  // null host_name and reason.
  EXPECT_EQ(failures[0].find("recorded_at")->as_string(), "2024-05-01T12:00:00Z");
  EXPECT_TRUE(failures[1].find("host_name")->is_null());
  EXPECT_TRUE(failures[1].find("reason")->is_null());

  // A log fills in only what the database lacks.
  const std::string log = m_dir.file("worker.log");
  // broke-late already has a recorded reason, so its log line is ignored; broke-early has none, so
  // the log supplies it.
  write_file(log,
             "[worker] failed asset=broke-late: older text\n[worker] failed asset=broke-early: "
             "from the log\n");
  const ToolRun with_log = status({"--log", log});
  EXPECT_THAT(with_log.out, HasSubstr("reason: station caption failed: 500 boom\n"));
  EXPECT_THAT(with_log.out, HasSubstr("reason: from the log\n"));
  EXPECT_THAT(with_log.out, Not(HasSubstr("older text")));
}

TEST_F(StatusQueue, RetryFailedMakesFailedAssetsEligible) {
  // With LORVANE_RETRY_FAILED=yes the two failed assets join the three eligible ones, and
  // broke-early (08:00) becomes the oldest.
  const ToolRun run = run_tool(tool_path("lorvane-status"), {},
                               {{"LORVANE_DB_PATH", m_db}, {"LORVANE_RETRY_FAILED", "yes"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("eligible now: 5 "));
  EXPECT_THAT(run.out, HasSubstr("oldest eligible: broke-early "));
}

TEST_F(StatusQueue, WorksBeforeTheWorkerHasRun) {
  // Without add_worker_tables the status still exits 0 and says the worker tables do not exist
  // yet.
  const ToolRun run = status();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("worker tables: none yet (the worker has not run on this database)"));
}

TEST_F(StatusQueue, WritesNothingToTheDatabase) {
  add_worker_tables();
  // The database is switched to WAL and then closed, so the directory snapshot holds only the
  // database file.
  execute_sql(m_db, "PRAGMA journal_mode=WAL");
  // A WAL database whose last connection closed: no -wal or -shm file.
  const auto before = snapshot(m_dir.path());
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(status().status, 0);
  ASSERT_EQ(status({"--json"}).status, 0);
  // Two runs, text and JSON, must leave the directory exactly as its snapshot found it.
  EXPECT_EQ(snapshot(m_dir.path()), before);
}

TEST_F(StatusQueue, GivesUpSoonOnAnExclusiveLock) {
  // While another connection holds an exclusive lock, the status must fail with "database is
  // locked" and exit 1.
  HeldLock lock(m_db, HeldLock::Kind::exclusive);
  const ToolRun run = status();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("database is locked"));
}

}  // namespace
}  // namespace lorvane::test
