// lorvane-requeue run as a program on a real host database: which assets
// each selector takes, what a re-queued row looks like afterwards, the dry
// run, ids that name nothing, a host holding the write lock, and a run
// killed or interrupted at a random moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/timestamps.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;

// One asset of the test library: its AI status, its stored update time in whichever form the case
// needs, and its tag list, which may be null. Project, trash state and model label have defaults.
struct LibraryAsset {
  const char* id;
  const char* status;
  const char* updated_at;
  Text tags_json;
  const char* project = "project-1";
  bool trashed = false;
  const char* model = "lorvane_station";  // nullptr: null
};

// Every status and tag-list form the selectors must tell apart.
const std::vector<LibraryAsset>& library() {
  // Built once and shared by every test. The tag lists [], [ ], null and an empty string count as
  // no tags, while dog, cat and {} do not, as the DoneWithoutTags case expects.
  static const std::vector<LibraryAsset> assets = {
      {"failed-a", "failed", "2024-05-01T08:00:00Z", "[]"},
      {"failed-b", "failed", "2024-05-01T07:00:00Z", "[]", "project-2"},
      {"failed-trash", "failed", "2024-05-01T06:00:00Z", "[]", "project-1", true},
      {"done-tags", "done", "2024-05-01T05:00:00Z", R"(["dog"])"},
      {"done-empty", "done", "2024-05-01T05:00:01Z", "[]"},
      {"done-spaced", "done", "2024-05-01T05:00:02Z", "[ ]"},
      {"done-null", "done", "2024-05-01T05:00:03Z", std::nullopt},
      {"done-blank", "done", "2024-05-01T05:00:04Z", ""},
      {"done-not-json", "done", "2024-05-01T05:00:05Z", "dog, cat"},
      {"done-object", "done", "2024-05-01T05:00:06Z", "{}"},
      {"done-p2-empty", "done", "2024-05-01T05:00:07Z", "[]", "project-2"},
      {"pending", "pending", "2024-05-01T04:00:00Z", "[]"},
      {"processing", "processing", "2024-05-01T03:00:00Z", "[]"},
      {"odd", "Weird", "2024-05-01T02:00:00Z", "[]"},
      // For the re-analysis: another model label, none, the host's time form
      // and a fraction of a second that a plain text comparison misorders.
      {"done-old-model", "done", "2024-04-01T05:00:00Z", R"(["cat"])", "project-1", false,
       "lorvane_v1"},
      {"done-no-model", "done", "2024-06-01 05:00:00", R"(["cat"])", "project-1", false, nullptr},
      {"done-fraction", "done", "2024-05-01T05:00:09.5Z", R"(["cat"])"},
      {"done-host-form", "done", "2024-05-01 05:00:08", R"(["cat"])"},
  };
  return assets;
}

// New update times are in UTC, with a T and a Z, and optionally with exactly six fraction digits.
std::regex iso_time() { return std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z)"); }

class Requeue : public ::testing::Test {
 protected:
  // Each asset is also named id.jpg, the form in which the tool's output lists it. Trashed assets
  // get a deletion time, and a null model label stays null rather than becoming an empty string.
  void SetUp() override {
    create_host_database(m_db);
    for (const LibraryAsset& a : library()) {
      AssetRow row;
      row.id = a.id;
      row.project_id = a.project;
      row.original_name = std::string(a.id) + ".jpg";
      if (a.trashed) {
        row.deleted_at = "2024-05-02T00:00:00Z";
      }
      AiRow ai;
      ai.status = a.status;
      ai.caption = std::string("caption of ") + a.id;
      ai.tags_json = a.tags_json;
      ai.model_version = a.model != nullptr ? Text(a.model) : std::nullopt;
      ai.updated_at = a.updated_at;
      insert_asset(m_db, row, ai);
    }
  }

  ToolRun requeue(std::vector<std::string> args) {
    args.insert(args.begin(), {"--db", m_db});
    return run_tool(tool_path("lorvane-requeue"), args);
  }

  // AI rows are keyed by asset id; the selection test compares these rows whole before and after a
  // run.
  std::map<std::string, Row> ai_rows() {
    std::map<std::string, Row> out;
    for (Row& row : query_rows(m_db, "SELECT * FROM asset_ai")) {
      out[*row["asset_id"]] = row;
    }
    return out;
  }

  TempDir m_dir;
  std::string m_db = m_dir.file("library.sqlite3");
};

// requeued holds the ids whose AI row must change. An empty note checks nothing, since every
// string contains the empty string.
struct SelectionCase {
  const char* name;
  std::vector<std::string> args;
  std::set<std::string> requeued;
  const char* note;  // a line expected in the output, or ""
};

// Lets gtest print a failing parameter by its name.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class RequeueSelection : public Requeue, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(RequeueSelection, ChangesExactlyTheChosenAssets) {
  const SelectionCase& c = GetParam();
  const auto before = ai_rows();
  // The start time is floored to microseconds, so a stamp the tool writes later within the same
  // microsecond still compares as not earlier.
  const std::string started = store::format_iso_utc(
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
  const ToolRun run = requeue(c.args);
  ASSERT_EQ(run.status, 0) << run.err;
  // Matching "re-queued N asset" covers both "1 asset" and "N assets".
  EXPECT_THAT(run.out, HasSubstr("re-queued " + std::to_string(c.requeued.size()) + " asset"));
  EXPECT_THAT(run.out, HasSubstr(c.note));

  std::set<std::string> changed;
  // A row left exactly as before is skipped. Every changed row must be pending and carry a new ISO
  // stamp no earlier than the start.
  for (auto& [id, row] : ai_rows()) {
    Row old = before.at(id);
    if (row == old) {
      continue;
    }
    changed.insert(id);
    EXPECT_EQ(row["status"], "pending") << id;
    EXPECT_TRUE(std::regex_match(*row["updated_at"], iso_time())) << *row["updated_at"];
    EXPECT_GE(*row["updated_at"], started) << id;
    // Only the status and the time change: the results stay for the search.
    row.erase("status");
    row.erase("updated_at");
    old.erase("status");
    old.erase("updated_at");
    // All other columns, caption, tags and model label among them, must be unchanged.
    EXPECT_EQ(row, old) << id;
  }
  // The changed set must equal the expected one, so an extra asset fails the test as much as a
  // missing one.
  EXPECT_EQ(changed, c.requeued);
}

// --failed skips the trashed failure and names it. An id takes any status, except processing,
// which needs --include-processing, and pending, which is left alone. Selectors add up, and
// --project narrows all of them. After --, failed-b is read as an id. In DoneBeforeATime the
// cutoff 05:00:09Z takes the host-form 05:00:08 but not 05:00:09.5Z; a text comparison would put
// 05:00:09.5Z first, because a dot sorts before Z.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequeueSelection,
    ::testing::Values(
        SelectionCase{"Failed",
                      {"--failed"},
                      {"failed-a", "failed-b"},
                      "left alone, in the trash: failed-trash (failed-trash.jpg)\n"},
        SelectionCase{"FailedOfOneProject",
                      {"--failed", "--project", "project-2"},
                      {"failed-b"},
                      "re-queued 1 asset (1 failed)\n"},
        SelectionCase{"DoneWithoutTags",
                      {"--done-without-tags"},
                      {"done-empty", "done-spaced", "done-null", "done-blank", "done-p2-empty"},
                      "re-queued 5 assets (5 done)\n"},
        SelectionCase{"AllDone",
                      {"--all-done"},
                      {"done-tags", "done-empty", "done-spaced", "done-null", "done-blank",
                       "done-not-json", "done-object", "done-p2-empty", "done-old-model",
                       "done-no-model", "done-fraction", "done-host-form"},
                      ""},
        SelectionCase{"DoneOfAnotherModel",
                      {"--model-not", "lorvane_station"},
                      {"done-old-model", "done-no-model"},
                      "re-queued 2 assets (2 done)\n"},
        SelectionCase{
            "DoneBeforeATime",
            {"--done-before", "2024-05-01T05:00:09Z"},
            {"done-tags", "done-empty", "done-spaced", "done-null", "done-blank", "done-not-json",
             "done-object", "done-p2-empty", "done-old-model", "done-host-form"},
            ""},
        SelectionCase{"DoneBeforeAndOfAnotherModel",
                      {"--model-not", "lorvane_station", "--done-before", "2024-05-01T00:00:00Z"},
                      {"done-old-model"},
                      ""},
        SelectionCase{"DoneBeforeInAProject",
                      {"--done-before", "2024-05-01T05:00:09Z", "--project", "project-2"},
                      {"done-p2-empty"},
                      ""},
        SelectionCase{"ByIdWhateverTheStatus",
                      {"--id", "done-tags", "odd", "failed-a"},
                      {"done-tags", "odd", "failed-a"},
                      "(1 Weird, 1 done, 1 failed)"},
        SelectionCase{"ProcessingOnlyWhenAsked",
                      {"--id", "processing", "failed-a"},
                      {"failed-a"},
                      "left alone, processing (a worker may hold it; --include-processing takes "
                      "it too): processing (processing.jpg)\n"},
        SelectionCase{"ProcessingWhenAsked",
                      {"--include-processing", "--id", "processing"},
                      {"processing"},
                      "(1 processing)"},
        SelectionCase{"AlreadyPending",
                      {"--id", "pending"},
                      {},
                      "left alone, already pending: pending (pending.jpg)\n"},
        SelectionCase{"SelectorsAddUpWithinAProject",
                      {"--failed", "--done-without-tags", "--project", "project-2"},
                      {"failed-b", "done-p2-empty"},
                      ""},
        SelectionCase{"IdsAfterTheOptionsEnd", {"--id", "--", "failed-b"}, {"failed-b"}, ""}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) {
      // gtest builds each test's name from the case name, so case names must stay letters and
      // digits.
      return std::string(info.param.name);
    });

TEST_F(Requeue, RequeuedAssetsWaitBehindTheQueueInTheirOldOrder) {
  insert_asset(m_db, AssetRow{.id = "fresh"}, AiRow{.updated_at = "2030-01-01T00:00:00Z"});
  const ToolRun run = requeue({"--failed", "--id", "done-object"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto rows = ai_rows();
  // Earlier order: failed-b (07:00), failed-a (08:00), done-object (05:00:06)
  // sorted by their old times: done-object, failed-b, failed-a.
  const std::string first = *rows["done-object"]["updated_at"];
  const std::string second = *rows["failed-b"]["updated_at"];
  const std::string third = *rows["failed-a"]["updated_at"];
  // The comparisons are strict: each re-queued asset gets a distinct stamp, in the order of its
  // old one.
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // All three new stamps are later than those of the assets already pending or processing.
  EXPECT_GT(first, *rows["pending"]["updated_at"]);
  EXPECT_GT(first, *rows["processing"]["updated_at"]);
}

TEST_F(Requeue, DryRunListsTheAssetsAndWritesNothing) {
  const auto before = snapshot(m_dir.path());
  const ToolRun run = requeue({"--failed", "--dry-run", "--id", "processing"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The assets are listed in the order of their old times, failed-b at 07:00 before failed-a at
  // 08:00. The processing id and the trashed failure are reported as left alone.
  EXPECT_EQ(run.out,
            "would re-queue 2 assets:\n"
            "  failed-b (failed-b.jpg)  failed\n"
            "  failed-a (failed-a.jpg)  failed\n"
            "would re-queue 2 assets (2 failed); dry run, nothing changed\n"
            "left alone, processing (a worker may hold it; --include-processing takes it too): "
            "processing (processing.jpg)\n"
            "left alone, in the trash: failed-trash (failed-trash.jpg)\n");
  // The directory snapshot shows the database file untouched by the dry run.
  EXPECT_EQ(snapshot(m_dir.path()), before);
}

TEST_F(Requeue, AnIdThatNamesNoAssetChangesNothing) {
  const auto before = snapshot(m_dir.path());
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case puts a valid id beside the bad one, yet the whole run still fails with status 1 and
  // changes nothing.
  for (const Case& c : {Case{{"--failed", "--id", "failed-a", "no-such-id"},
                             "lorvane-requeue: no such asset: no-such-id; nothing changed\n"},
                        Case{{"--id", "failed-a", "--project", "project-2"},
                             "lorvane-requeue: no such asset in project project-2: failed-a; "
                             "nothing changed\n"}}) {
    const ToolRun run = requeue(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
  // One snapshot taken after both cases shows that neither run touched the file.
  EXPECT_EQ(snapshot(m_dir.path()), before);
}

TEST_F(Requeue, WaitsForTheHostsWriteLock) {
  // The host's write lock stays held for 300 ms; the tool must wait it out and then re-queue as
  // usual.
  HeldLock lock(m_db, HeldLock::Kind::write);
  StartedTool tool(tool_path("lorvane-requeue"), {"--db", m_db, "--failed"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  lock.release();
  const ToolRun run = tool.wait();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "re-queued 2 assets (2 failed)\n"
            "left alone, in the trash: failed-trash (failed-trash.jpg)\n");
}

TEST_F(Requeue, WorksOnAHostWithoutATrashColumn) {
  TempDir dir;
  const std::string db = dir.file("plain.sqlite3");
  // Without a deleted_at column no asset is in the trash, so no left-alone line is printed.
  create_host_database(db, HostSchema::without_deleted_at);
  insert_asset(db, AssetRow{.id = "a"}, AiRow{.status = "failed"});
  const ToolRun run = run_tool(tool_path("lorvane-requeue"), {"--db", db, "--failed"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "re-queued 1 asset (1 failed)\n");
  EXPECT_EQ(query_row(db, "SELECT status FROM asset_ai")->at("status"), "pending");
}

// One transaction: whenever the run ends, either every chosen asset is
// pending or none is, and the file is whole.
TEST(RequeueInterrupted, LeavesAllOrNothing) {
  TempDir dir;
  const std::string db = dir.file("big.sqlite3");
  create_host_database(db);
  constexpr int k_assets = 20000;
  execute_sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(k_assets) +
                      ") INSERT INTO assets (id, mime_type) SELECT 'a-' || i, 'image/jpeg' FROM n;"
                      "INSERT INTO asset_ai (asset_id, status, updated_at)"
                      " SELECT id, 'failed', '2024-05-01T12:00:00Z' FROM assets");
  std::mt19937 random(std::random_device{}());
  // Each round resets all 20000 assets to failed and sends the signal after a random 0 to 250 ms.
  for (int signal_number : {SIGKILL, SIGINT, SIGKILL, SIGTERM}) {
    const int delay_ms = std::uniform_int_distribution<int>(0, 250)(random);
    SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " + std::to_string(delay_ms) +
                 " ms");
    execute_sql(db, "UPDATE asset_ai SET status = 'failed'");
    const ToolRun run = StartedTool(tool_path("lorvane-requeue"), {"--db", db, "--failed"})
                            .signal_after(signal_number, std::chrono::milliseconds(delay_ms));

    // After every signal, SIGKILL included, the file must pass SQLite's integrity check.
    EXPECT_EQ(query_row(db, "PRAGMA integrity_check")->at("integrity_check"), "ok");
    const std::string pending =
        *query_row(db, "SELECT count(*) AS n FROM asset_ai WHERE status = 'pending'")->at("n");
    // Either every asset is pending or none is, whatever the run's outcome.
    EXPECT_THAT(pending, ::testing::AnyOf("0", std::to_string(k_assets)));
    if (run.status == 0) {
      EXPECT_EQ(pending, std::to_string(k_assets));
    } else if (signal_number != SIGKILL) {
      // Killed after its commit, a run leaves everything pending; an
      // interrupt after the commit is not noticed and the run succeeds. A
      // signal before the handlers are in place ends the program silently.
      EXPECT_EQ(run.status, 128 + signal_number) << run.err;
      if (!run.err.empty()) {
        EXPECT_THAT(run.err, HasSubstr("lorvane-requeue: interrupted by"));
      }
      EXPECT_EQ(pending, "0");
    }
  }
}

// "Everything that failed since 09:35": failures picked by the time the
// worker recorded them, to the microsecond, also where a stamp has no
// fraction; local times are the machine's.
class RequeueByFailureTime : public ::testing::TestWithParam<SelectionCase> {
 protected:
  void SetUp() override {
    create_host_database(m_db);
    // connect followed by close creates the worker's tables, asset_failures among them; the tool
    // reads failure times from that table.
    store::connect(m_db).close();  // the worker's tables
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"before", "2024-05-01T09:34:59.999999Z"},
        {"at", "2024-05-01T09:35:00Z"},
        {"just-after", "2024-05-01T09:35:00.000001Z"},
        {"later", "2024-05-01T11:00:00.5Z"},
    };
    // Each of these assets has a single record, with outcome failed, at its update time; the times
    // sit around 09:35, with and without a fraction.
    for (const auto& [id, at] : failures) {
      insert_asset(m_db, AssetRow{.id = id}, AiRow{.status = "failed", .updated_at = at});
      execute_sql(
          m_db,
          "INSERT INTO asset_failures (asset_id, recorded_at, outcome, reason, model_version)"
          " VALUES ('" +
              id + "', '" + at + "', 'failed', 'boom', 'm')");
    }
    // Re-queued at 10:00 and failed again before 09:00: its newest failure counts.
    insert_asset(m_db, AssetRow{.id = "old-failure"},
                 AiRow{.status = "failed", .updated_at = "2024-05-01T08:00:00Z"});
    // The 10:00 record has outcome pending, so the failure that counts is the one at 08:00.
    // --until 09:35:00.000001 picks it, and --since 09:35 never does.
    execute_sql(
        m_db,
        "INSERT INTO asset_failures (asset_id, recorded_at, outcome, reason, model_version) VALUES"
        " ('old-failure', '2024-05-01T10:00:00Z', 'pending', 'busy', 'm'),"
        " ('old-failure', '2024-05-01T08:00:00Z', 'failed', 'boom', 'm')");
    // Failed before the worker kept failure times: never picked by time.
    insert_asset(m_db, AssetRow{.id = "unrecorded"},
                 AiRow{.status = "failed", .updated_at = "2024-05-01T12:00:00Z"});
  }

  std::set<std::string> pending() {
    std::set<std::string> out;
    for (const Row& row :
         query_rows(m_db, "SELECT asset_id FROM asset_ai WHERE status = 'pending'")) {
      out.insert(*row.at("asset_id"));
    }
    return out;
  }

  TempDir m_dir;
  std::string m_db = m_dir.file("library.sqlite3");
};

TEST_P(RequeueByFailureTime, PicksExactlyTheFailuresInTheSpan) {
  const SelectionCase& c = GetParam();
  std::vector<std::string> args = {"--db", m_db, "--failed"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // TZ=UTC-2 is in POSIX form and means two hours east of UTC, so a local 11:35 on this machine is
  // 09:35Z.
  const ToolRun run = run_tool(tool_path("lorvane-requeue"), args, {{"TZ", "UTC-2"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(pending(), c.requeued) << run.out;
  EXPECT_THAT(run.out, HasSubstr(c.note));
}

// --since is inclusive and --until is exclusive, to the microsecond. Since 09:35:00Z takes at but
// not before at .999999. Until .000001 takes at but not just-after. Between .000001 and 11:00:00
// leaves out later at 11:00:00.5. 10:35+01:00 is 09:35Z. A bare day, 2024-05-02, starts after
// every failure. unrecorded is never taken, even with an until in the far future.
INSTANTIATE_TEST_SUITE_P(
    Spans, RequeueByFailureTime,
    ::testing::Values(
        SelectionCase{"SinceAWholeSecond",
                      {"--since", "2024-05-01T09:35:00Z"},
                      {"at", "just-after", "later"},
                      "re-queued 3 assets"},
        SelectionCase{"UntilAFraction",
                      {"--until", "2024-05-01T09:35:00.000001Z"},
                      {"before", "at", "old-failure"},
                      ""},
        SelectionCase{"Between",
                      {"--since", "2024-05-01T09:35:00.000001Z", "--until", "2024-05-01T11:00:00Z"},
                      {"just-after"},
                      ""},
        SelectionCase{
            "LocalTime", {"--since", "2024-05-01 11:35"}, {"at", "just-after", "later"}, ""},
        SelectionCase{"AnOffset",
                      {"--since", "2024-05-01T10:35:00+01:00"},
                      {"at", "just-after", "later"},
                      ""},
        SelectionCase{"ADay", {"--since", "2024-05-02"}, {}, "re-queued 0 assets"},
        // Past the end of the system clock's nanoseconds (2262): still later than every failure.
        SelectionCase{"FarFuture", {"--since", "2999-01-01T00:00:00Z"}, {}, "re-queued 0 assets"},
        SelectionCase{"UntilFarFuture",
                      {"--until", "2999-01-01T00:00:00Z"},
                      {"before", "at", "just-after", "later", "old-failure"},
                      ""}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(Requeue, FailureTimesNeedTheFailedSelectorAndTheWorkersRecords) {
  // A failure time needs --failed, so --since with --all-done is a usage error with status 2; an
  // unreadable time is a usage error too.
  EXPECT_EQ(requeue({"--all-done", "--since", "09:35"}).status, 2);
  const ToolRun bad_time = requeue({"--failed", "--since", "half past nine"});
  EXPECT_EQ(bad_time.status, 2);
  EXPECT_THAT(bad_time.err, HasSubstr("--since takes a time such as 09:35"));
  // This library has no failure records: say so and change nothing.
  const auto before = ai_rows();
  // This fixture never makes the worker's tables, so there are no failure times: the run exits
  // with 1 and the AI rows stay as they were.
  const ToolRun run = requeue({"--failed", "--since", "2024-05-01"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("no failure times in this database"));
  EXPECT_EQ(ai_rows(), before);
}

// Times of any length are read in one pass: a 30,000-digit fraction is a
// fraction (its first six digits), 40,000 digits are no time; neither
// crashes the tool.
TEST_F(Requeue, ReadsHugeTimeValuesWithoutCrashing) {
  const auto before = ai_rows();
  // A fraction of 30000 nines is read as .999999 and the time parses. The run therefore gets as
  // far as the missing failure records and exits with 1 rather than 2.
  const ToolRun fraction =
      requeue({"--failed", "--since", "2024-05-01T09:35:00." + std::string(30000, '9') + "Z"});
  EXPECT_EQ(fraction.status, 1) << fraction.err;
  EXPECT_THAT(fraction.err, HasSubstr("no failure times in this database"));
  // 40000 digits are no time at all, which makes a usage error with status 2.
  const ToolRun digits = requeue({"--failed", "--since", std::string(40000, '7')});
  EXPECT_EQ(digits.status, 2);
  EXPECT_THAT(digits.err, HasSubstr("--since takes a time such as 09:35"));
  EXPECT_EQ(ai_rows(), before);
}

}  // namespace
}  // namespace lorvane::test
