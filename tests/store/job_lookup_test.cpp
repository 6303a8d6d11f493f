// The job look-up against the one query it replaces: random libraries
// (stamps of every storage class with ties, media types in any letter case,
// trashed assets, a host without a trash column, `asset_ai` rows without an
// asset, "processing" rows held, leased and orphaned, updated_at declared
// in several ways, with and without the queue index), changed step by step
// by the worker's own writes and by others', always give an asset the one
// query would give: eligible, and with no eligible asset older.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/support/host_db.hpp"
#include "worker/store/job_lookup.hpp"
#include "worker/store/library_watch.hpp"
#include "worker/store/sql_values.hpp"
#include "worker/store/timestamps.hpp"

namespace lorvane::store {
namespace {

using Clock = std::chrono::system_clock;

// A stamp in the worker's own form, `from_now` away from now, floored to whole microseconds before
// formatting; negative offsets age the stamp, positive ones put it in the future.
std::string worker_stamp(std::chrono::milliseconds from_now) {
  return format_iso_utc(std::chrono::floor<std::chrono::microseconds>(Clock::now() + from_now));
}

// Seconds since the Unix epoch as a double, for numeric stamps near now such as now - 7200.5.
double epoch_now() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

struct Layout {
  // Declared type of asset_ai.updated_at; it sets the column's affinity and, for "TEXT COLLATE
  // NOCASE", the collation that ordering and comparisons use.
  std::string updated_at_type;  // as declared
  bool trash_column;
  bool queue_index;
};

// Builds only the host's tables; the worker's own tables, such as asset_claims, come from connect.
void create_layout(const std::string& path, const Layout& layout) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(
      "CREATE TABLE assets (id TEXT PRIMARY KEY, project_id TEXT, original_name TEXT,"
      " mime_type TEXT, storage_path TEXT, storage_url TEXT, sha256 TEXT" +
      std::string(layout.trash_column ? ", deleted_at TEXT" : "") +
      ");"
      "CREATE TABLE asset_ai (asset_id TEXT PRIMARY KEY, status TEXT, caption TEXT,"
      " tags_json TEXT, model_version TEXT, updated_at " +
      layout.updated_at_type + ");" +
      (layout.queue_index ? "CREATE INDEX asset_ai_queue ON asset_ai(status, updated_at);" : ""));
}

// The job query as the worker ran it before the look-ups: one statement,
// every eligible asset in queue order. Kept here, and only here, as the
// reference the look-ups must agree with.
std::string reference_sql(const Eligibility& e, bool trash_column) {
  // pending is always eligible. With no lease and no held list every processing row is too;
  // otherwise processing rows are added below under conditions.
  std::string statuses = "'pending'";
  const bool lease = e.lease_seconds > 0;
  if (!lease && e.held.empty()) {
    statuses += ", 'processing'";
  }
  if (e.retry_failed == RetryFailed::yes) {
    statuses += ", 'failed'";
  }
  std::string where = "ai.status IN (" + statuses + ")";
  const bool finite = lease && std::isfinite(e.lease_seconds);
  const bool records = lease && e.claim_records == ClaimRecords::present;
  // A processing row qualifies only when its id is not in the held JSON array ?1 and, under a
  // lease, it can be handed over.
  if (lease || !e.held.empty()) {
    std::string processing =
        "ai.status = 'processing' AND ai.asset_id NOT IN (SELECT value FROM json_each(?1))";
    if (lease) {
      std::string handover;
      // With claim records, a claim whose holder is not empty makes the row eligible; an empty
      // holder does not.
      if (records) {
        handover =
            "EXISTS (SELECT 1 FROM asset_claims AS c WHERE c.asset_id = ai.asset_id AND c.holder "
            "<> '')";
      }
      // For a finite lease, a stamp whose age in seconds exceeds ?2 hands the row over, as does
      // one neither julianday form can read. Example with ?2 = 600: a stamp two hours old gives
      // 7200 > 600 and is eligible; three minutes old gives 180 and is not; four minutes ahead
      // gives 240 through abs and is not.
      if (finite) {
        const std::string t =
            "COALESCE(julianday(ai.updated_at), julianday(ai.updated_at, 'unixepoch'))";
        handover += (handover.empty() ? "" : " OR ") + t + " IS NULL OR abs(julianday('now') - " +
                    t + ") * 86400.0 > ?2";
      }
      // An infinite lease without claim records leaves nothing that can hand over, so "AND 0"
      // keeps every processing row out.
      processing += handover.empty() ? " AND 0" : " AND (" + handover + ")";
    }
    where = "(" + where + " OR (" + processing + "))";
  }
  // The ?1/?2 test is always true here since both are bound non-null; it makes both parameters
  // appear in the statement so binding them never falls out of range. ORDER BY uses the column's
  // own collation and SQLite's storage-class order: NULL, numbers, text, blobs.
  return "SELECT a.id, ai.updated_at FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id "
         "WHERE " +
         where + " AND a.mime_type LIKE 'image/%'" +
         (trash_column ? " AND a.deleted_at IS NULL" : "") +
         " AND (?1 IS NOT NULL OR ?2 IS NOT NULL) ORDER BY ai.updated_at ASC";
}

// Example: {"a1", "a3"} gives ["a1","a3"]; an empty list gives [].
std::string held_json(const std::vector<std::string>& held) {
  std::string json = "[";
  for (const std::string& id : held) {
    json += (json.size() > 1 ? ",\"" : "\"") + id + "\"";
  }
  return json + "]";
}

// Whether `picked` is what the reference query allows: nothing when it
// finds nothing; otherwise an eligible asset with no eligible asset older
// (ties come in no defined order). Fails the test with the reason.
void expect_agrees(const std::string& path, const Eligibility& e, bool trash_column,
                   const std::optional<Job>& picked, const std::string& where) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement all(db, reference_sql(e, trash_column));
  all.bind(1, held_json(e.held));
  all.bind(2, e.lease_seconds);
  std::vector<std::string> eligible;
  while (all.executeStep()) {
    eligible.push_back(all.getColumn(0).getString());
  }
  if (!picked) {
    // eligible.front() is read only when the expectation fails, that is when the list is not
    // empty.
    EXPECT_TRUE(eligible.empty()) << where << ": no job, but the query takes " << eligible.front();
    return;
  }
  // ASSERT returns at once, so the older-count query below never runs for a pick the query would
  // not make.
  ASSERT_FALSE(eligible.empty()) << where << ": took " << picked->asset_id
                                 << ", the query takes nothing";
  bool found = false;
  for (const std::string& id : eligible) {
    found = found || id == picked->asset_id;
  }
  EXPECT_TRUE(found) << where << ": took " << picked->asset_id << ", which the query does not take";
  // Older than the pick, in the column's own order and collation.
  SQLite::Statement older(
      db, "SELECT count(*) FROM (" + reference_sql(e, trash_column) +
              ") AS q WHERE q.updated_at < (SELECT updated_at FROM asset_ai WHERE asset_id = ?3)");
  older.bind(1, held_json(e.held));
  older.bind(2, e.lease_seconds);
  older.bind(3, picked->asset_id);
  older.executeStep();
  EXPECT_EQ(older.getColumn(0).getInt(), 0) << where << ": took " << picked->asset_id
                                            << ", the query takes " << eligible.front() << " first";
}

// Seeded, so each seed gives the same library and the same sequence of changes; pick and the
// private generators all draw from the one m_random.
class RandomLibrary {
 public:
  RandomLibrary(std::uint32_t seed, std::string path, bool trash_column)
      : m_random(seed), m_path(std::move(path)), m_trash(trash_column) {
    const double now = epoch_now();
    // Stamps of every storage class: NULL, integers, reals, ISO text with and without a fraction,
    // space-separated text, worker stamps in the past and future, text julianday cannot read
    // (where "abc" and "ABC" tie under NOCASE), a far-future date, and two blobs.
    m_stamps = {std::monostate{},
                std::int64_t{5},
                std::int64_t{static_cast<std::int64_t>(now) - 30},
                2.5,
                now - 7200.5,
                std::string("2024-05-01T12:00:00Z"),
                std::string("2024-05-01T12:00:00.500000Z"),
                std::string("2024-05-01 12:00:00"),
                worker_stamp(std::chrono::minutes(-3)),
                worker_stamp(std::chrono::hours(-2)),
                worker_stamp(std::chrono::minutes(4)),
                std::string("abc"),
                std::string("ABC"),
                std::string("2099-01-01T00:00:00Z"),
                SqlBlob{std::string("\x00\x01", 2)},
                SqlBlob{"zz"}};
  }

  void fill(int assets) {
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE);
    for (int i = 0; i < assets; ++i) {
      const std::string id = "a" + std::to_string(i);
      m_ids.push_back(id);
      // pick(10) is 0 one time in ten; those ids get an asset_ai row but no asset.
      if (pick(10) != 0) {  // one in ten asset_ai rows has no asset
        SQLite::Statement insert(db, std::string("INSERT INTO assets (id, mime_type") +
                                         (m_trash ? ", deleted_at" : "") + ") VALUES (?, ?" +
                                         (m_trash ? ", ?" : "") + ")");
        insert.bind(1, id);
        bind_value(insert, 2, mime());
        if (m_trash) {
          bind_value(insert, 3, trash());
        }
        insert.exec();
      }
      SQLite::Statement ai(db,
                           "INSERT INTO asset_ai (asset_id, status, updated_at) VALUES (?, ?, ?)");
      ai.bind(1, id);
      ai.bind(2, status());
      bind_value(ai, 3, stamp());
      ai.exec();
      // One asset_ai row in four gets a claim record, half of them with an empty holder.
      if (pick(4) == 0) {
        SQLite::Statement claim(db,
                                "INSERT INTO asset_claims (asset_id, claim, holder, claimed_at) "
                                "VALUES (?, 'c', ?, 'x')");
        claim.bind(1, id);
        claim.bind(2, pick(2) == 0 ? "" : "w1");
        claim.exec();
      }
    }
  }

  // Another connection's change to one random row.
  void foreign_change() {
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE);
    // Ids with no asset can be picked too; an asset update then changes nothing.
    const std::string id = m_ids[pick(m_ids.size())];
    switch (pick(5)) {
      case 0: {
        SQLite::Statement s(db, "UPDATE assets SET mime_type = ? WHERE id = ?");
        bind_value(s, 1, mime());
        s.bind(2, id);
        s.exec();
        break;
      }
      case 1:
        if (m_trash) {
          SQLite::Statement s(db, "UPDATE assets SET deleted_at = ? WHERE id = ?");
          bind_value(s, 1, trash());
          s.bind(2, id);
          s.exec();
          break;
        }
        // Without a trash column, case 1 changes a status instead.
        [[fallthrough]];
      case 2: {
        SQLite::Statement s(db, "UPDATE asset_ai SET status = ? WHERE asset_id = ?");
        s.bind(1, status());
        s.bind(2, id);
        s.exec();
        break;
      }
      case 3: {
        SQLite::Statement s(db, "UPDATE asset_ai SET updated_at = ? WHERE asset_id = ?");
        bind_value(s, 1, stamp());
        s.bind(2, id);
        s.exec();
        break;
      }
      default: {
        SQLite::Statement s(
            db,
            "INSERT OR REPLACE INTO asset_claims (asset_id, claim, holder, claimed_at)"
            " VALUES (?, 'c2', ?, 'x')");
        s.bind(1, id);
        s.bind(2, pick(2) == 0 ? "" : "w2");
        s.exec();
        break;
      }
    }
  }

  // The worker's own outcome for `id`: a status and a new stamp.
  AssetStatus own_outcome(const std::string& id) {
    const AssetStatus outcomes[] = {AssetStatus::done, AssetStatus::pending, AssetStatus::failed};
    const AssetStatus status = outcomes[pick(3)];
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE);
    SQLite::Statement s(db, "UPDATE asset_ai SET status = ?, updated_at = ? WHERE asset_id = ?");
    s.bind(1, std::string(status_text(status)));
    s.bind(2, worker_stamp(std::chrono::milliseconds(0)));
    s.bind(3, id);
    s.exec();
    return status;
  }

  Eligibility eligibility() {
    Eligibility e;
    // Lease 0 means none, 600 a finite lease, infinity one that never ends by age.
    e.retry_failed = pick(2) == 0 ? RetryFailed::yes : RetryFailed::no;
    const double leases[] = {0, 600, std::numeric_limits<double>::infinity()};
    e.lease_seconds = leases[pick(3)];
    e.claim_records = pick(2) == 0 ? ClaimRecords::present : ClaimRecords::absent;
    // Up to two held ids, which may repeat or name assets that are not processing.
    const std::size_t held = pick(3);
    for (std::size_t i = 0; i < held; ++i) {
      e.held.push_back(m_ids[pick(m_ids.size())]);
    }
    return e;
  }

  // Uniform over 0 to n - 1; n must be at least 1, since n - 1 would wrap for 0.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random);
  }

 private:
  SqlValue mime() {
    const char* types[] = {"image/jpeg", "IMAGE/PNG", "Image/Gif", "image/",
                           "video/mp4",  "image",     "text/plain"};
    // Eight outcomes over seven types: index 7 gives a NULL mime type. LIKE ignores ASCII case, so
    // IMAGE/PNG, Image/Gif and the bare "image/" match 'image/%' while "image" and video/mp4 do
    // not.
    const std::size_t i = pick(8);
    return i == 7 ? SqlValue{} : SqlValue{std::string(types[i])};
  }
  SqlValue trash() { return pick(4) == 0 ? SqlValue{std::string("2024-06-01")} : SqlValue{}; }
  std::string status() {
    // Doubled entries make pending and processing likelier; "Pending" fails the case-sensitive IN
    // test.
    const char* statuses[] = {"pending", "pending", "processing", "processing",
                              "failed",  "done",    "Pending"};
    return statuses[pick(7)];
  }
  SqlValue stamp() { return m_stamps[pick(m_stamps.size())]; }

  std::mt19937 m_random;
  std::string m_path;
  bool m_trash;
  std::vector<std::string> m_ids;
  std::vector<SqlValue> m_stamps;
};

struct LayoutCase {
  const char* name;
  Layout layout;
};

class JobLookupAgrees : public testing::TestWithParam<LayoutCase> {};

TEST_P(JobLookupAgrees, WithTheOneQueryOverRandomLibrariesAndChanges) {
  const Layout& layout = GetParam().layout;
  // Twelve seeds, each a fresh file with 20 to 79 assets and 25 steps.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    test::TempDir dir;
    const std::string path = dir.file("host.sqlite3");
    create_layout(path, layout);
    // Opened once so the worker's tables exist, then closed before RandomLibrary writes.
    Connection setup = connect(path);  // the worker's own tables
    setup.close();
    RandomLibrary library(seed, path, layout.trash_column);
    library.fill(static_cast<int>(20 + library.pick(60)));
    Eligibility e = library.eligibility();
    JobLookup lookup;
    // The first look-up reads a library it has never seen, so it starts as changed.
    LibraryState state = LibraryState::changed;
    for (int step = 0; step < 25; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      std::optional<Job> job;
      {
        // Scoped so the connection closes before expect_agrees opens the file read-only.
        Connection con = connect(path);
        job = lookup.next(con, e, state);
      }
      // Reset after each look-up; only a foreign change marks the next one changed, while the
      // worker's own outcome goes through note_own_status and a new eligibility is left for the
      // look-up to notice.
      state = LibraryState::unchanged;
      expect_agrees(path, e, layout.trash_column, job, where);
      // Stops this case at the first disagreement, so later steps do not pile failures on one
      // cause.
      if (testing::Test::HasFailure()) {
        return;
      }
      switch (library.pick(6)) {
        case 0:
        case 1:
          if (job) {
            lookup.note_own_status(library.own_outcome(job->asset_id));
          }
          break;
        case 2:
        case 3:
          library.foreign_change();
          state = LibraryState::changed;
          break;
        case 4:
          e = library.eligibility();  // other held assets, another lease
          break;
        default:
          break;  // nothing changed
      }
    }
  }
}

// Layouts cover text, untyped, NOCASE and numeric stamps, a host without a trash column, and a
// queue without its index.
INSTANTIATE_TEST_SUITE_P(
    Layouts, JobLookupAgrees,
    testing::Values(LayoutCase{"TextStampsWithIndex", {"TEXT", true, true}},
                    LayoutCase{"UntypedStampsWithIndex", {"", true, true}},
                    LayoutCase{"NoCaseStampsWithIndex", {"TEXT COLLATE NOCASE", true, true}},
                    LayoutCase{"NumericStampsWithIndex", {"NUMERIC", true, true}},
                    LayoutCase{"UntypedStampsNoTrashWithIndex", {"", false, true}},
                    LayoutCase{"UntypedStampsWithoutIndex", {"", true, false}},
                    LayoutCase{"NoTrashWithoutIndex", {"TEXT", false, false}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

class JobLookupMemory : public testing::Test {
 protected:
  // connect creates the worker's tables; the Connection closes when SetUp ends.
  void SetUp() override {
    create_layout(m_path, {"TEXT", true, true});
    Connection setup = connect(m_path);
  }
  // Values are spliced into the SQL as quoted text, so every stamp added here is stored as a text
  // value.
  void add(const std::string& id, const std::string& mime, const std::string& status,
           const std::string& stamp) {
    test::execute_sql(m_path,
                      "INSERT INTO assets (id, mime_type) VALUES ('" + id + "', '" + mime +
                          "'); INSERT INTO asset_ai (asset_id, status, updated_at) VALUES ('" + id +
                          "', '" + status + "', '" + stamp + "')");
  }
  std::optional<std::string> next(JobLookup& lookup, const Eligibility& e, LibraryState state) {
    Connection con = connect(m_path);
    const std::optional<Job> job = lookup.next(con, e, state);
    return job ? std::optional<std::string>(job->asset_id) : std::nullopt;
  }

  test::TempDir m_dir;
  std::string m_path = m_dir.file("host.sqlite3");
};

// While unchanged and with the same eligibility, an empty answer is given again without a read; a
// change brings the new image in.
TEST_F(JobLookupMemory, NothingEligibleIsAnsweredWithoutReadingWhileUnchanged) {
  add("v1", "video/mp4", "pending", "2024-01-01T00:00:00Z");
  JobLookup lookup;
  EXPECT_EQ(next(lookup, {}, LibraryState::changed), std::nullopt);
  EXPECT_TRUE(lookup.last_read_database());
  EXPECT_EQ(next(lookup, {}, LibraryState::unchanged), std::nullopt);
  EXPECT_FALSE(lookup.last_read_database());
  add("i1", "image/png", "pending", "2024-01-02T00:00:00Z");
  EXPECT_EQ(next(lookup, {}, LibraryState::changed), "i1");
}

// The first look-up passes v1 and v2, which are not images, to reach i1. i2 is then re-queued to
// 2050, between v1 and v2, so it now precedes i1; note_own_status(pending) must be enough for the
// look-up to find it.
TEST_F(JobLookupMemory, ARequeuedAssetOrderingInsideTheSkippedRunIsFound) {
  // Non-images stamped in the future lead the queue; a re-queued asset's
  // new stamp orders among them.
  add("v1", "video/mp4", "pending", "2000-01-01T00:00:00Z");
  add("v2", "video/mp4", "pending", "2100-01-01T00:00:00Z");
  add("i1", "image/png", "pending", "2200-01-01T00:00:00Z");
  add("i2", "image/png", "done", "2024-01-01T00:00:00Z");
  JobLookup lookup;
  EXPECT_EQ(next(lookup, {}, LibraryState::changed), "i1");
  test::execute_sql(
      m_path,
      "UPDATE asset_ai SET status = 'pending', updated_at = '2050-01-01' WHERE asset_id = 'i2'");
  lookup.note_own_status(AssetStatus::pending);
  EXPECT_EQ(next(lookup, {}, LibraryState::unchanged), "i2");
}

// A one-second lease on a stamp of now keeps p1 held. After 1.2 s the lease has run out, and the
// look-up must hand p1 over although the library is unchanged and the previous call read nothing.
TEST_F(JobLookupMemory, ALeaseEndingWhileUnchangedHandsTheAssetOver) {
  add("p1", "image/png", "processing", worker_stamp(std::chrono::milliseconds(0)));
  Eligibility e;
  e.lease_seconds = 1.0;
  JobLookup lookup;
  EXPECT_EQ(next(lookup, e, LibraryState::changed), std::nullopt);
  EXPECT_EQ(next(lookup, e, LibraryState::unchanged), std::nullopt);
  EXPECT_FALSE(lookup.last_read_database());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(next(lookup, e, LibraryState::unchanged), "p1");
}

// Only the held list changes, with the state left unchanged; the look-up must still find p1.
TEST_F(JobLookupMemory, AnotherHeldListIsLookedUpAfresh) {
  add("p1", "image/png", "processing", "2024-01-01T00:00:00Z");
  Eligibility e;
  e.held = {"p1"};
  JobLookup lookup;
  EXPECT_EQ(next(lookup, e, LibraryState::changed), std::nullopt);
  e.held.clear();
  EXPECT_EQ(next(lookup, e, LibraryState::unchanged), "p1");
}

TEST(JobLookupPlan, EachStatusWalksTheQueueIndex) {
  test::TempDir dir;
  const std::string path = dir.file("host.sqlite3");
  test::create_host_database(path);
  test::execute_sql(path, "CREATE INDEX asset_ai_queue ON asset_ai(status, updated_at)");
  Connection con = connect(path);
  EXPECT_TRUE(has_queue_index(con.db()));
  Eligibility e;
  e.retry_failed = RetryFailed::yes;
  e.lease_seconds = 60;
  e.held = {"x"};
  e.claim_records = ClaimRecords::present;
  // Every option that adds a branch is on, so the plan shows each status branch.
  SQLite::Statement plan(con.db(), "EXPLAIN QUERY PLAN " + job_lookup_sql(e, TrashFilter::on));
  int index_searches = 0;
  while (plan.executeStep()) {
    const std::string detail = plan.getColumn("detail").getString();
    // No full scan of asset_ai is allowed, only index searches.
    EXPECT_EQ(detail.find("SCAN ai"), std::string::npos) << detail;
    if (detail.find("SEARCH ai USING INDEX asset_ai_queue (status=?)") != std::string::npos) {
      ++index_searches;
    }
  }
  EXPECT_EQ(index_searches, 3);  // pending, failed, processing on conditions
}

// Commits a pass makes itself must not mark the next pass changed, while another connection's
// commit must, even one made in the middle of a pass.
TEST(LibraryWatchTest, TellsOthersCommitsFromThePassOwn) {
  test::TempDir dir;
  const std::string path = dir.file("host.sqlite3");
  test::create_host_database(path);
  test::insert_asset(path, {.id = "a1"});
  LibraryWatch watch(path);
  const auto pass = [&](const std::function<void(Connection&)>& during) {
    Connection con = connect(path);
    // pass_started gives the state for this pass; pass_ending closes the pass after its own
    // writes.
    const LibraryState state = watch.pass_started(con);
    during(con);
    watch.pass_ending(con);
    return state;
  };
  const auto nothing = [](Connection&) {};
  EXPECT_EQ(pass(nothing), LibraryState::changed);  // nothing known yet
  EXPECT_EQ(pass(nothing), LibraryState::unchanged);
  EXPECT_EQ(pass([](Connection& con) { con.execute("UPDATE asset_ai SET caption = 'own'"); }),
            LibraryState::unchanged);
  EXPECT_EQ(pass(nothing), LibraryState::unchanged);  // the pass's own commit
  test::execute_sql(path, "UPDATE asset_ai SET caption = 'host'");
  EXPECT_EQ(pass(nothing), LibraryState::changed);
  EXPECT_EQ(pass([&](Connection& con) {
              // quiet_so_far turns false once another connection commits during the pass, though
              // the pass still reports the state it started with.
              EXPECT_TRUE(watch.quiet_so_far(con));
              test::execute_sql(path, "UPDATE asset_ai SET caption = 'host, during the pass'");
              EXPECT_FALSE(watch.quiet_so_far(con));
            }),
            LibraryState::unchanged);
  // The host's commit during the previous pass shows up here.
  EXPECT_EQ(pass(nothing), LibraryState::changed);
  EXPECT_EQ(pass(nothing), LibraryState::unchanged);
}

}  // namespace
}  // namespace lorvane::store
