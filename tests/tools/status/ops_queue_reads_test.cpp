// The status's counts and first asset read through the queue's index agree
// with a full scan of the tables, on random libraries; lorvane-check's
// verdict on the job query with and without that index, and its
// --create-index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <random>

#include "tests/support/case_name.hpp"
#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/tag_list_condition.hpp"
#include "tools/reembed/embedding_backfill.hpp"
#include "tools/status/queue_status.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/eligibility.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/trash.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A library of `rows` assets drawn from `seed`: every status the queue
// meets (and others, and null), both time forms of the store, numbers and
// nulls as stamps, media types in any letter case, the trash, analysis rows
// without an asset, and tag lists of every shape.
void fill_library(const std::string& path, unsigned seed, int rows) {
  // A fixed seed gives the same library on every run; pick(n) yields 0 to n - 1 by taking the
  // generator's output modulo n.
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  SQLite::Database db(path, SQLite::OPEN_READWRITE);
  // All rows go in under one transaction and appear together at the commit at the end.
  SQLite::Transaction tx(db);
  SQLite::Statement asset(
      db, "INSERT INTO assets (id, original_name, mime_type, deleted_at) VALUES (?, ?, ?, ?)");
  SQLite::Statement ai(
      db, "INSERT INTO asset_ai (asset_id, status, tags_json, updated_at) VALUES (?, ?, ?, ?)");
  // "pending" and "done" are listed twice, so each is drawn twice as often as the other statuses;
  // the nullopt entry binds a null status.
  const std::vector<std::optional<std::string>> statuses = {
      "pending", "pending", "processing", "done", "done", "failed", "waiting", std::nullopt};
  const std::vector<std::string> mimes = {"image/jpeg", "IMAGE/PNG", "Image/Webp", "video/mp4",
                                          "text/plain"};
  const std::vector<std::optional<std::string>> tags = {"[]",        "[ ]",      "",   std::nullopt,
                                                        "[\"dog\"]", "not json", "{}", "[\"\"]"};
  for (int i = 0; i < rows; ++i) {
    const std::string id = "asset-" + std::to_string(i);
    if (pick(20) != 0) {  // one in twenty analysis rows has no asset
      asset.bind(1, id);
      asset.bind(2, id + ".jpg");
      // Five times in eight the mime comes from the first three entries (images in mixed letter
      // case); otherwise it comes from all five, so videos and text files also occur.
      asset.bind(3, mimes[static_cast<std::size_t>(pick(8) < 5 ? pick(3) : pick(5))]);
      // One asset in ten is put in the trash; the rest bind a null deleted_at.
      if (pick(10) == 0) {
        asset.bind(4, "2024-06-01T00:00:00Z");
      } else {
        asset.bind(4);
      }
      asset.exec();
      asset.reset();
    }
    // The analysis row is written even when no asset row was, which gives the orphans counted
    // above.
    ai.bind(1, id);
    const auto& status =
        statuses[static_cast<std::size_t>(pick(static_cast<int>(statuses.size())))];
    // Binds the status text, or a null when the drawn status is nullopt; the tag list below is
    // bound the same way.
    status ? ai.bind(2, *status) : ai.bind(2);
    const auto& tag = tags[static_cast<std::size_t>(pick(static_cast<int>(tags.size())))];
    tag ? ai.bind(3, *tag) : ai.bind(3);
    // Few distinct stamps, so that ties and equal stamps across statuses occur.
    const int minute = pick(40);
    // Stamp form, one case in eight each: null, integer seconds, or "YYYY-MM-DD HH:MM:SS"; the
    // other five cases use the T-and-Z form, so minute 7 gives "2024-05-01T10:07:00Z".
    switch (pick(8)) {
      case 0:
        ai.bind(4);
        break;
      case 1:
        ai.bind(4, static_cast<std::int64_t>(1714550000 + minute));
        break;
      case 2:
        ai.bind(4, "2024-05-01 10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) +
                       ":00");
        break;
      default:
        ai.bind(4, "2024-05-01T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) +
                       ":00Z");
    }
    ai.exec();
    ai.reset();
  }
  tx.commit();
}

// Expected figures computed independently of the status code, for comparison with
// read_queue_status.
struct Oracle {
  // Row count per status value; rows with a null status are counted under the nullopt key.
  std::map<Text, std::int64_t> counts;
  std::int64_t done_without_tags = 0;
  std::int64_t eligible = 0;
  std::optional<Text> oldest_stamp;     // nothing: no eligible asset
  std::vector<std::string> oldest_ids;  // every eligible asset with that stamp
};

// Binds each value as text, in order, to parameters 1, 2, 3 and so on, matching the order
// eligible_values returns them.
void bind_all(SQLite::Statement& statement, const std::vector<std::string>& values) {
  int index = 1;
  for (const std::string& value : values) {
    statement.bind(index++, value);
  }
}

// The same figures by the plainest reading: whole tables, no index, the
// rule's one statement sorted whole.
Oracle full_scan(const std::string& path, const store::Eligibility& eligibility) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  Oracle out;
  // NOT INDEXED forces a table scan, so the oracle never depends on asset_ai_status_updated_idx,
  // whether or not it exists.
  SQLite::Statement counts(db, "SELECT status, count(*) FROM asset_ai NOT INDEXED GROUP BY status");
  while (counts.executeStep()) {
    out.counts[store::nullable_text(counts.getColumn(0))] = counts.getColumn(1).getInt64();
  }
  // Done rows whose tags_json meets the same empty-list condition the tools share.
  SQLite::Statement empty(db,
                          "SELECT count(*) FROM asset_ai NOT INDEXED WHERE status = 'done' AND " +
                              ops::empty_tag_list_sql("tags_json"));
  empty.executeStep();
  out.done_without_tags = empty.getColumn(0).getInt64();
  // Builds the worker's FROM/WHERE text for this eligibility and trash filter, then inserts NOT
  // INDEXED after the first "asset_ai AS ai ", which this code expects the text to contain.
  std::string from = store::eligible_from_where(eligibility, store::trash_filter(db));
  const std::string unindexed = "asset_ai AS ai ";
  from.replace(from.find(unindexed), unindexed.size(), "asset_ai AS ai NOT INDEXED ");
  // Sorted whole by the queue's own order, so the first row carries the oldest stamp the status
  // should report.
  SQLite::Statement rows(db, "SELECT a.id, ai.updated_at" + from + store::k_queue_order);
  bind_all(rows, store::eligible_values(eligibility));
  while (rows.executeStep()) {
    ++out.eligible;
    const Text stamp = store::nullable_text(rows.getColumn(1));
    // The first row fixes the oldest stamp; every later row with an equal stamp is added to the
    // ids too, since the status may name any of the tied assets.
    if (!out.oldest_stamp) {
      out.oldest_stamp = stamp;
    }
    if (stamp == *out.oldest_stamp) {
      out.oldest_ids.push_back(rows.getColumn(0).getString());
    }
  }
  return out;
}

// One parameterised run: the seed for fill_library, whether the index is kept, and the eligibility
// settings to use.
struct LibraryCase {
  std::string name;
  unsigned seed;
  bool indexed;
  bool retry_failed;
  double lease_seconds;
  bool held;
};

class QueueReads : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(QueueReads, AgreeWithAFullScan) {
  const LibraryCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("library.sqlite3");
  create_host_database(path);
  // The unindexed cases drop the index before any rows exist, so the status reads must give the
  // same figures without it.
  if (!c.indexed) {
    execute_sql(path, "DROP INDEX asset_ai_status_updated_idx");
  }
  // A worker connection is opened and closed once before filling, so whatever it sets up on the
  // database is in place.
  store::connect(path).close();
  fill_library(path, c.seed, 600);
  store::Eligibility eligibility;
  eligibility.retry_failed = c.retry_failed ? store::RetryFailed::yes : store::RetryFailed::no;
  eligibility.lease_seconds = c.lease_seconds;
  eligibility.claim_records = store::ClaimRecords::present;
  if (c.held) {
    // Held ids are set only for seeds 4 to 6; the oracle receives the same eligibility and so the
    // same ids.
    eligibility.held = {"asset-3", "asset-7", "asset-11"};
  }
  const Oracle oracle = full_scan(path, eligibility);
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(path);
  const ops::QueueStatus status = ops::read_queue_status(db, 5, eligibility);
  std::int64_t total = 0;
  for (const ops::StatusCount& count : status.counts) {
    // A status the oracle never saw must be reported with a count of zero.
    const auto it = oracle.counts.find(count.status);
    EXPECT_EQ(count.count, it == oracle.counts.end() ? 0 : it->second)
        << count.status.value_or("(null)");
    total += count.count;
  }
  EXPECT_EQ(status.total, total);
  EXPECT_EQ(status.done_without_tags, oracle.done_without_tags);
  EXPECT_EQ(status.eligible, oracle.eligible);
  // ASSERT rather than EXPECT, so the dereferences below run only when both sides have a value.
  ASSERT_EQ(status.oldest_eligible.has_value(), oracle.oldest_stamp.has_value());
  if (status.oldest_eligible) {
    EXPECT_EQ(status.oldest_eligible->updated_at, *oracle.oldest_stamp);
    // Contains, not equality, because several eligible assets can share the oldest stamp.
    EXPECT_THAT(oracle.oldest_ids, ::testing::Contains(status.oldest_eligible->asset_id));
  }
}

// Six seeds times two index settings give twelve cases; for example, seed 5 gives retry off (odd
// seed), lease 1e12 (5 % 3 == 2) and held ids (seed >= 4).
std::vector<LibraryCase> library_cases() {
  std::vector<LibraryCase> cases;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    for (const bool indexed : {true, false}) {
      const bool retry = seed % 2 == 0;
      const double lease = seed % 3 == 0 ? 60.0 : (seed % 3 == 1 ? 0.0 : 1e12);
      const bool held = seed >= 4;
      cases.push_back({"seed" + std::to_string(seed) + (indexed ? "_indexed" : "_unindexed"), seed,
                       indexed, retry, lease, held});
    }
  }
  return cases;
}

// Each case is named by its name field, for example "seed3_unindexed".
INSTANTIATE_TEST_SUITE_P(RandomLibraries, QueueReads, ::testing::ValuesIn(library_cases()),
                         [](const auto& info) { return info.param.name; });

// Past 200,000 rows to read, the eligible assets and the done ones without
// tags are estimated from a sample, close to the counts and marked as
// estimates; below, counted.
TEST(QueueReadsAtScale, ManyRowsGiveMarkedEstimatesCloseToTheCounts) {
  struct Size {
    int assets;
    bool estimated;
  };
  // 150000 rows stay below the 200,000 mark and must be counted exactly; 450000 rows pass it and
  // must come back as estimates.
  for (const Size size : {Size{150000, false}, Size{450000, true}}) {
    TempDir dir;
    const std::string path = dir.file("library.sqlite3");
    create_host_database(path);
    store::connect(path).close();
    // Half waiting, of those one in ten a video and one in ten in the trash;
    // half done, one in four of those without tags.
    execute_sql(path,
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(size.assets - 1) +
                    ")"
                    " INSERT INTO assets (id, original_name, mime_type, deleted_at)"
                    " SELECT printf('asset-%07d', i), 'photo.jpg',"
                    " CASE WHEN i % 10 = 3 THEN 'video/mp4' ELSE 'image/jpeg' END,"
                    " CASE WHEN i % 10 = 7 THEN '2024-06-01T00:00:00Z' END FROM n;"
                    "INSERT INTO asset_ai (asset_id, status, caption, tags_json, updated_at)"
                    " SELECT id, CASE WHEN rowid % 2 = 0 THEN 'done' ELSE 'pending' END,"
                    " CASE WHEN rowid % 2 = 0 THEN 'a dog' END,"
                    " CASE WHEN rowid % 8 = 0 THEN '[]' ELSE '[\"dog\"]' END, "
                    "'2024-05-01T12:00:00Z' FROM assets;"
                    // A third of the done ones embedded by the model asked about.
                    "INSERT INTO asset_embeddings (asset_id, model, dim, embedding)"
                    " SELECT asset_id, 'm', 1, x'0000803f' FROM asset_ai WHERE rowid % 6 = 0");
    // Runs one query and reads its column "n", taking a null as 0.
    const auto count = [&](const std::string& sql) {
      return std::stoll(query_row(path, sql, {})->at("n").value_or("0"));
    };
    // The exact figure the default Eligibility should give: pending image assets that are not in
    // the trash.
    const std::int64_t eligible = count(
        "SELECT count(*) AS n FROM assets a JOIN asset_ai ai ON ai.asset_id = a.id"
        " WHERE ai.status = 'pending' AND a.mime_type LIKE 'image/%' AND a.deleted_at IS NULL");
    const std::int64_t without_tags =
        count("SELECT count(*) AS n FROM asset_ai WHERE status = 'done' AND tags_json = '[]'");
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(path);
    const ops::QueueStatus status = ops::read_queue_status(db, 5, store::Eligibility{});
    EXPECT_EQ(status.eligible_estimated, size.estimated) << size.assets;
    EXPECT_EQ(status.done_without_tags_estimated, size.estimated) << size.assets;
    // The exact backfill count, against which the overview's possibly estimated count is checked.
    const std::int64_t without_embedding =
        ops::count_candidates(db, ops::BackfillScope::missing, "m");
    const ops::CandidateCount shown =
        ops::count_candidates_for_overview(db, ops::BackfillScope::missing, "m");
    EXPECT_EQ(shown.estimated, size.estimated) << size.assets;
    if (size.estimated) {
      // The tolerance is two percent of the asset count, ±9000 at 450000 rows.
      EXPECT_NEAR(static_cast<double>(shown.count), static_cast<double>(without_embedding),
                  0.02 * size.assets);
      // A second overview count on the same library must give exactly the same number.
      EXPECT_EQ(ops::count_candidates_for_overview(db, ops::BackfillScope::missing, "m").count,
                shown.count);
    } else {
      EXPECT_EQ(shown.count, without_embedding);
    }
    if (size.estimated) {
      EXPECT_NEAR(static_cast<double>(status.eligible), static_cast<double>(eligible),
                  0.02 * size.assets);
      EXPECT_NEAR(static_cast<double>(status.done_without_tags), static_cast<double>(without_tags),
                  0.02 * size.assets);
      const ops::QueueStatus again = ops::read_queue_status(db, 5, store::Eligibility{});
      EXPECT_EQ(again.eligible, status.eligible) << "an unchanged library gives the same estimate";
      EXPECT_EQ(again.done_without_tags, status.done_without_tags);
    } else {
      EXPECT_EQ(status.eligible, eligible);
      EXPECT_EQ(status.done_without_tags, without_tags);
    }
  }
}

// A library large enough that a pass without the index costs what a
// backfill feels: 60000 images, half waiting, in the host's layout.
class CheckQueueIndex : public ::testing::Test {
 protected:
  // The index is dropped before filling so every check begins with the job query unserved. Even
  // rowids are pending; stamps fall as rowid rises (rowid 1 gives unix time 1700059999), so the
  // oldest row is the last one inserted.
  void SetUp() override {
    create_host_database(m_db);
    execute_sql(m_db, "DROP INDEX asset_ai_status_updated_idx");
    execute_sql(
        m_db,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59999)"
        " INSERT INTO assets (id, original_name, mime_type, storage_path)"
        " SELECT printf('asset-%06d', i), 'photo.jpg', 'image/jpeg', '/srv/p/files/photo.jpg' FROM "
        "n;"
        "INSERT INTO asset_ai (asset_id, status, updated_at)"
        " SELECT id, CASE WHEN rowid % 2 = 0 THEN 'pending' ELSE 'done' END,"
        " strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + 60000 - rowid, 'unixepoch') FROM assets");
  }

  // Runs lorvane-check against this database through LORVANE_DB_PATH, with the given flags.
  ToolRun check(std::vector<std::string> args = {}) {
    return run_tool(tool_path("lorvane-check"), args, {{"LORVANE_DB_PATH", m_db}});
  }

  // The finding's two lines: "  job query = {plan}" and "    {verdict} {detail}".
  std::string job_query_line(const std::string& out) {
    // Returns the text from the plan line through the end of the verdict line after it, or "" when
    // the tool printed no job query line.
    const auto at = out.find("  job query = ");
    if (at == std::string::npos) {
      return "";
    }
    const auto second = out.find('\n', at);
    return out.substr(at, out.find('\n', second + 1) - at);
  }

  TempDir m_dir;
  std::string m_db = m_dir.file("library.sqlite3");
};

TEST_F(CheckQueueIndex, AdvisesTheIndexCreatesItOnlyWhenAskedAndThenSaysOk) {
  const std::string sql =
      "CREATE INDEX IF NOT EXISTS asset_ai_status_updated_idx ON asset_ai(status, updated_at)";
  const ToolRun before = check();
  const std::string line = job_query_line(before.out);
  // Before the index exists, the verdict must not be ok, and it must name the row count and the
  // exact statement that would create the index.
  EXPECT_THAT(line, Not(HasSubstr("\n    ok ")));
  EXPECT_THAT(line, HasSubstr("no index serves it"));
  EXPECT_THAT(line, HasSubstr("over 60000 asset_ai rows"));
  EXPECT_THAT(line, HasSubstr(sql));

  // --create-index alone only prints the statement; the sqlite_master query then confirms that no
  // index was created.
  const ToolRun dry = check({"--create-index"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("would run on"));
  EXPECT_THAT(dry.out, HasSubstr(sql + ";"));
  EXPECT_FALSE(
      query_row(m_db,
                "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'asset_ai'"
                " AND name = 'asset_ai_status_updated_idx'"));

  const ToolRun applied = check({"--create-index", "--apply"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_THAT(applied.out, HasSubstr("created on"));
  EXPECT_TRUE(
      query_row(m_db, "SELECT name FROM sqlite_master WHERE name = 'asset_ai_status_updated_idx'"));
  // A further --create-index, once the index exists, reports it instead of offering the statement
  // again.
  EXPECT_THAT(check({"--create-index"}).out,
              HasSubstr("already has an index on (status, updated_at)"));

  const std::string after = job_query_line(check().out);
  // With the index in place the plan uses it, the verdict is ok, and no temporary B-tree sort is
  // needed.
  EXPECT_THAT(after, HasSubstr("USING INDEX asset_ai_status_updated_idx"));
  EXPECT_THAT(after, HasSubstr("\n    ok      an index serves it"));
  EXPECT_THAT(after, Not(HasSubstr("TEMP B-TREE")));
}

TEST_F(CheckQueueIndex, ApplyAloneIsAUsageError) {
  const ToolRun run = check({"--apply"});
  // Exit status 2 marks a usage error, which is different from the status 1 returned when a
  // database cannot be read.
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("--apply goes with --create-index"));
}

}  // namespace
}  // namespace lorvane::test
