// The one failed-asset reader: on random libraries its list agrees with the
// plainest reading of the tables for every filter its callers use, its pages
// put together give that list whole with a next page told exactly, and the
// re-queued list keeps to its window and pages the same way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/gallery/gallery_assets.hpp"
#include "tools/status/failed_assets.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/text.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/sql_values.hpp"

namespace lorvane::test {
namespace {

// Few distinct minutes, so that equal times occur; both time forms.
std::string stamp(int minute, bool space) {
  // Minutes are zero-padded to two digits. stamp(7, true) gives "2024-05-01 10:07:00", and
  // stamp(7, false) gives "2024-05-01T10:07:00Z".
  const std::string mm = (minute < 10 ? "0" : "") + std::to_string(minute);
  return space ? "2024-05-01 10:" + mm + ":00" : "2024-05-01T10:" + mm + ":00Z";
}

// `rows` analysis rows drawn from `seed`: failed and other statuses, some
// without an asset, some in the trash, two projects, tag lists of every
// shape, and (with `records`) failure records of several outcomes, the
// newest failed one not always the newest of all.
void fill_library(const std::string& path, unsigned seed, int rows, bool records) {
  // A fixed seed rebuilds the same library on every run, so a failure can be reproduced from the
  // seed printed with it.
  std::mt19937 random(seed);
  // pick(n) returns a value in [0, n) drawn from the seeded generator.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  SQLite::Database db(path, SQLite::OPEN_READWRITE);
  SQLite::Transaction tx(db);
  SQLite::Statement asset(
      db, "INSERT INTO assets (id, original_name, project_id, deleted_at) VALUES (?, ?, ?, ?)");
  SQLite::Statement ai(
      db,
      "INSERT INTO asset_ai (asset_id, status, tags_json, model_version, updated_at)"
      " VALUES (?, ?, ?, 'm1', ?)");
  std::optional<SQLite::Statement> record;
  if (records) {
    record.emplace(
        db,
        "INSERT INTO asset_failures (asset_id, recorded_at, outcome, reason, model_version)"
        " VALUES (?, ?, ?, ?, 'm1')");
  }
  // "failed" fills three of the five slots, so about three rows in five are failed.
  const std::vector<std::string> statuses = {"failed", "failed", "failed", "done", "pending"};
  // std::nullopt is bound as NULL. "not json" and the object form both count as holding no tag in
  // holds_tag.
  const std::vector<std::optional<std::string>> tags = {
      "[\"dog\"]",  "[\"Dog\", \"cat\"]", "[\"cat\"]",   "[]",
      std::nullopt, "not json",           "{\"dog\": 1}"};
  const std::vector<std::string> reasons = {"HTTP 500 from the station",
                                            "station caption failed: timeout",
                                            "cannot read the image", "Database Is Locked"};
  for (int i = 0; i < rows; ++i) {
    // i is below 1000 and unique for each row, so every id is distinct. The random prefix scatters
    // the ids' text order.
    const std::string id = "asset-" + std::to_string(pick(1000) * 1000 + i);
    // About one row in twelve has no asset row, and one in eight of those with an asset row is
    // marked deleted.
    const bool has_asset = pick(12) != 0;
    if (has_asset) {
      asset.bind(1, id);
      asset.bind(2, id + ".jpg");
      asset.bind(3, pick(2) == 0 ? "p1" : "p2");
      pick(8) == 0 ? asset.bind(4, "2024-06-01T00:00:00Z") : asset.bind(4);
      asset.exec();
      asset.reset();
    }
    ai.bind(1, id);
    ai.bind(2, statuses[static_cast<std::size_t>(pick(static_cast<int>(statuses.size())))]);
    const auto& tag = tags[static_cast<std::size_t>(pick(static_cast<int>(tags.size())))];
    tag ? ai.bind(3, *tag) : ai.bind(3);
    // About one stamp in four uses the space form, so the two forms are mixed within a library.
    ai.bind(4, stamp(pick(30), pick(4) == 0));
    ai.exec();
    ai.reset();
    // Only rows that have an asset row get failure records, from 0 to 3 each, with either outcome.
    if (records && has_asset) {
      for (int r = pick(4); r > 0; --r) {
        record->bind(1, id);
        record->bind(2, store::failure_time_key(stamp(pick(30), false)));
        record->bind(3, pick(3) == 0 ? "pending" : "failed");
        record->bind(4, reasons[static_cast<std::size_t>(pick(static_cast<int>(reasons.size())))]);
        record->exec();
        record->reset();
      }
    }
  }
  tx.commit();
}

struct Expected {
  std::string asset_id;
  Text reason;
};

// A tag matches if a string item equals it exactly or equals its lowercase form. For example,
// "DOG" matches ["dog"] but not ["Dog", "cat"], because "Dog" is neither "DOG" nor "dog". NULL,
// unparsable and non-array tag texts never match.
bool holds_tag(const Text& tags_json, const std::string& tag) {
  if (!tags_json) {
    return false;
  }
  try {
    const JsonValue list = parse_json(*tags_json);
    if (!list.is_array()) {
      return false;
    }
    for (const JsonValue& item : list.as_array()) {
      if (item.is_string() && (item.as_string() == tag || item.as_string() == to_lower(tag))) {
        return true;
      }
    }
  } catch (const JsonParseError&) {
  }
  return false;
}

// The list by the plainest reading: every row read whole, narrowed and
// sorted here.
std::string with_t(std::string stamp) {
  // Turning the space into T lets the two forms compare as text. For example, since "2024-05-01
  // 10:10:00" becomes "2024-05-01T10:10:00", and the row "2024-05-01T10:10:00Z" compares greater,
  // so it passes.
  std::replace(stamp.begin(), stamp.end(), ' ', 'T');
  return stamp;
}

std::vector<Expected> plain_reading(const std::string& path, const ops::FailedAssetQuery& q,
                                    bool records) {
  std::map<std::string, store::FailureRecord> newest_failed;
  if (records) {
    // The rows are read in id order, so the map keeps, for each asset, the failed record inserted
    // last.
    for (const Row& r :
         query_rows(path, "SELECT * FROM asset_failures WHERE outcome = 'failed' ORDER BY id")) {
      store::FailureRecord rec;
      rec.recorded_at = *r.at("recorded_at");
      rec.reason = *r.at("reason");
      newest_failed[*r.at("asset_id")] = rec;
    }
  }
  struct Listed {
    std::string id;
    std::string updated_at;
    Text reason;
  };
  std::vector<Listed> listed;
  const auto all = query_rows(
      path,
      "SELECT ai.asset_id, ai.status, ai.tags_json, ai.updated_at, a.id AS asset_row,"
      " a.project_id, a.deleted_at FROM asset_ai ai LEFT JOIN assets a ON a.id = ai.asset_id");
  for (const Row& r : all) {
    if (r.at("status") != "failed") {
      continue;
    }
    const std::string id = *r.at("asset_id");
    // The library scope drops rows with no asset row and rows whose asset has deleted_at set. The
    // all_rows scope keeps both.
    if (q.scope == ops::FailedScope::library && (!r.at("asset_row") || r.at("deleted_at"))) {
      continue;
    }
    // A row with no project never equals the requested project, so it is dropped.
    if (q.project && r.at("project_id") != q.project) {
      continue;
    }
    if (q.tag && !holds_tag(r.at("tags_json"), *q.tag)) {
      continue;
    }
    const auto rec = newest_failed.find(id);
    // With records, the cutoff is checked against the time key of the newest failed record, and a
    // failed row with no failed record is dropped. Without records, it is checked against
    // updated_at.
    if (q.since) {
      const bool after = records ? rec != newest_failed.end() &&
                                       store::failure_time_key(rec->second.recorded_at) >=
                                           store::failure_time_key(*q.since)
                                 : with_t(*r.at("updated_at")) >= with_t(*q.since);
      if (!after) {
        continue;
      }
    }
    // The reason filter applies only when records exist. It is a substring match that ignores
    // case, so "STATION" matches "HTTP 500 from the station" but not "cannot read the image".
    if (q.reason && records &&
        (rec == newest_failed.end() ||
         ascii_lower(rec->second.reason).find(ascii_lower(*q.reason)) == std::string::npos)) {
      continue;
    }
    listed.push_back(
        {id, *r.at("updated_at"), rec == newest_failed.end() ? Text() : Text(rec->second.reason)});
  }
  // The order is updated_at descending, compared as raw text, with ties broken by id ascending.
  // The space (0x20) sorts below 'T', so a space-form stamp falls after every T-form stamp of the
  // same day.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return a.updated_at != b.updated_at ? a.updated_at > b.updated_at : a.id < b.id;
  });
  std::vector<Expected> out;
  for (const Listed& l : listed) {
    out.push_back({l.id, l.reason});
  }
  return out;
}

struct ReaderCase {
  std::string name;
  bool indexed;
  bool records;
  ops::FailedAssetQuery query;
};

class FailedAssetReads : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(FailedAssetReads, AgreeWithThePlainestReadingPageByPage) {
  const ReaderCase& c = GetParam();
  // Each case runs on three different random libraries.
  for (unsigned seed = 1; seed <= 3; ++seed) {
    TempDir dir;
    const std::string path = dir.file("library.sqlite3");
    create_host_database(path);
    // The unindexed cases drop the status-and-time index, so the reader must return the same list
    // without it.
    if (!c.indexed) {
      execute_sql(path, "DROP INDEX asset_ai_status_updated_idx");
    }
    if (c.records) {
      // The record cases pass through store::connect before filling. reasons_kept is then expected
      // to equal c.records.
      store::connect(path).close();
    }
    fill_library(path, seed, 400, c.records);
    const std::vector<Expected> expected = plain_reading(path, c.query, c.records);
    // With more than three rows, pages of 7 and the single whole page are both meaningful checks.
    ASSERT_GT(expected.size(), 3u) << "seed " << seed << ": the case lists too few to page";
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(path);

    ops::FailedAssetQuery whole = c.query;
    whole.count = ops::CountTotal::yes;
    const ops::FailedAssetPage all = ops::read_failed_assets(db, whole);
    EXPECT_EQ(all.reasons_kept, c.records);
    EXPECT_FALSE(all.more);
    EXPECT_EQ(all.total, static_cast<std::int64_t>(expected.size()));
    ASSERT_EQ(all.failures.size(), expected.size()) << "seed " << seed;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(all.failures[i].asset_id, expected[i].asset_id) << "seed " << seed << " row " << i;
      EXPECT_EQ(all.failures[i].reason, expected[i].reason) << "seed " << seed << " row " << i;
    }

    // Pages of 7, then a page size the list fills exactly: put together,
    // the same list; a next page told on every page but the last.
    for (const std::int64_t size : {std::int64_t{7}, static_cast<std::int64_t>(expected.size())}) {
      std::vector<std::string> paged;
      ops::FailedAssetQuery page = c.query;
      page.page_size = size;
      page.count = ops::CountTotal::yes;
      for (page.offset = 0;; page.offset += size) {
        const ops::FailedAssetPage got = ops::read_failed_assets(db, page);
        EXPECT_EQ(got.total, static_cast<std::int64_t>(expected.size()));
        for (const ops::FailedAsset& f : got.failures) {
          paged.push_back(f.asset_id);
        }
        // A page is the last one when it reaches the end. For example, with 20 rows and pages of
        // 7, the offsets are 0, 7 and 14, and 14 + 7 = 21 >= 20 marks the third page as last.
        const bool last = page.offset + size >= static_cast<std::int64_t>(expected.size());
        EXPECT_EQ(got.more, !last) << "page from " << page.offset << " of " << size;
        EXPECT_LE(static_cast<std::int64_t>(got.failures.size()), size);
        // The offset bound ends the loop if more never turns false.
        if (!got.more || page.offset > 1000) {
          break;
        }
      }
      std::vector<std::string> ids;
      for (const Expected& e : expected) {
        ids.push_back(e.asset_id);
      }
      EXPECT_EQ(paged, ids) << "pages of " << size;
    }
  }
}

std::vector<ReaderCase> reader_cases() {
  // Builds a query whose page size and count are left at their defaults. The test sets them per
  // read.
  const auto query = [](ops::FailedScope scope, std::optional<std::string> project,
                        std::optional<std::string> tag, std::optional<std::string> since,
                        std::optional<std::string> reason) {
    ops::FailedAssetQuery q;
    q.scope = scope;
    q.project = std::move(project);
    q.tag = std::move(tag);
    q.since = std::move(since);
    q.reason = std::move(reason);
    return q;
  };
  using ops::FailedScope;
  std::vector<ReaderCase> cases;
  for (const bool indexed : {true, false}) {
    const std::string suffix = indexed ? "_indexed" : "_unindexed";
    // The status's list and the console's, with and without the records.
    cases.push_back(
        {"every_failed_row" + suffix, indexed, true, query(FailedScope::all_rows, {}, {}, {}, {})});
    cases.push_back({"every_failed_row_no_records" + suffix, indexed, false,
                     query(FailedScope::all_rows, {}, {}, {}, {})});
    // The uppercase "STATION" checks that the reason filter ignores case.
    cases.push_back({"since_and_reason" + suffix, indexed, true,
                     query(FailedScope::all_rows, {}, {}, "2024-05-01T10:08:00Z", "STATION")});
    // The cutoff uses the space form here, and a reason is given that the plain reading ignores
    // because there are no records.
    cases.push_back(
        {"since_without_records" + suffix, indexed, false,
         query(FailedScope::all_rows, {}, {}, "2024-05-01 10:10:00", "ignored without records")});
    // The gallery's: the library's assets, by project and tag.
    cases.push_back(
        {"library" + suffix, indexed, true, query(FailedScope::library, {}, {}, {}, {})});
    // The uppercase "DOG" relies on the lowercase match in holds_tag.
    cases.push_back({"library_project_tag" + suffix, indexed, true,
                     query(FailedScope::library, "p1", "DOG", {}, {})});
  }
  return cases;
}

// Each instance is named after its case, for example every_failed_row_indexed.
INSTANTIATE_TEST_SUITE_P(RandomLibraries, FailedAssetReads, ::testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return info.param.name; });

// Twelve standing re-queues, newest first; a window of ten pages as 4, 4, 2.
TEST(FailedAssetReadsRequeued, KeepToTheirWindowAndPage) {
  TempDir dir;
  const std::string path = dir.file("library.sqlite3");
  create_host_database(path);
  store::connect(path).close();
  // Asset i gets minute 10 + i for both updated_at and recorded_at, so requeued-11 is the newest.
  for (int i = 0; i < 12; ++i) {
    const std::string id = "requeued-" + std::to_string(i);
    const std::string at = store::failure_time_key(stamp(10 + i, false));
    AssetRow row;
    row.id = id;
    row.original_name = id + ".jpg";
    AiRow ai;
    ai.status = "pending";
    ai.updated_at = at;
    insert_asset(path, row, ai);
    execute_sql(path,
                "INSERT INTO asset_failures (asset_id, recorded_at, outcome, reason, model_version,"
                " transient_in_row) VALUES ('" +
                    id + "', '" + at + "', 'pending', '" +
                    (i % 2 == 0 ? "station busy" : "database is locked") + "', 'm1', 2)");
  }
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(path);
  ops::FailedAssetQuery q;
  q.list = ops::FailedList::requeued;
  // A window of 10 keeps the ten newest re-queues, requeued-11 down to requeued-2. Pages of 4 then
  // give 4, 4 and 2 rows.
  q.requeues_window = 10;
  q.page_size = 4;
  q.count = ops::CountTotal::yes;
  std::vector<std::string> seen;
  const std::vector<std::pair<std::size_t, bool>> pages = {{4, true}, {4, true}, {2, false}};
  for (std::size_t p = 0; p < pages.size(); ++p) {
    q.offset = static_cast<std::int64_t>(p) * 4;
    const ops::FailedAssetPage got = ops::read_failed_assets(db, q);
    EXPECT_EQ(got.total, 10);
    EXPECT_EQ(got.failures.size(), pages[p].first) << "page " << p;
    EXPECT_EQ(got.more, pages[p].second) << "page " << p;
    for (const ops::FailedAsset& f : got.failures) {
      seen.push_back(f.asset_id);
      EXPECT_EQ(f.recorded_at, f.updated_at);
      EXPECT_EQ(f.original_name, f.asset_id + ".jpg");
      EXPECT_EQ(f.transient_in_row, 2);
    }
  }
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.front(), "requeued-11");
  EXPECT_EQ(seen.back(), "requeued-2");

  // Resetting the page size reads without paging. "LOCKED" keeps the odd ids, and the minute-15
  // cutoff keeps i >= 5. That leaves 11, 9, 7 and 5, all inside the window.
  q.offset = 0;
  q.page_size.reset();
  q.reason = "LOCKED";
  q.since = stamp(15, false);
  const ops::FailedAssetPage narrowed = ops::read_failed_assets(db, q);
  std::vector<std::string> ids;
  for (const ops::FailedAsset& f : narrowed.failures) {
    ids.push_back(f.asset_id);
  }
  EXPECT_EQ(ids,
            (std::vector<std::string>{"requeued-11", "requeued-9", "requeued-7", "requeued-5"}));
  EXPECT_EQ(narrowed.total, 4);

  // A project filter on the re-queued list is expected to throw invalid_argument.
  q.project = "p1";
  EXPECT_THAT([&] { (void)ops::read_failed_assets(db, q); },
              ::testing::ThrowsMessage<std::invalid_argument>(
                  ::testing::HasSubstr("time and reason only")));
}

// More failed assets than one statement of the gallery takes, many at one
// time: the gallery shows them in the reader's order with its reasons, and
// leaves out one that is no longer failed.
TEST(FailedGalleryAssets, KeepTheReadersOrderAndReasons) {
  TempDir dir;
  const std::string path = dir.file("library.sqlite3");
  create_host_database(path);
  store::connect(path).close();
  // The ids are (i × 7919) mod 1200 over 0 to 1199. 7919 shares no factor with 1200, so each id
  // appears once, inserted out of id order. Minutes of rowid % 7 give many equal times, and rowid
  // % 3 = 0 gives 400 assets a reason.
  execute_sql(path,
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199)"
              " INSERT INTO assets (id, original_name) SELECT printf('a-%04d', (i * 7919) % 1200), "
              "'x.jpg' FROM n;"
              "INSERT INTO asset_ai (asset_id, status, updated_at)"
              " SELECT id, 'failed', printf('2024-05-01T10:%02d:00Z', rowid % 7) FROM assets;"
              "INSERT INTO asset_failures (asset_id, recorded_at, outcome, reason, model_version)"
              " SELECT id, '2024-05-01T10:00:00.000000Z', 'failed', 'why ' || id, 'm1' FROM assets "
              "WHERE rowid % 3 = 0");
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(path);
  ops::FailedAssetQuery query;
  query.scope = ops::FailedScope::library;
  // Without a page size, the reader returns all 1200 rows.
  const std::vector<ops::FailedAsset> listed = ops::read_failed_assets(db, query).failures;
  ASSERT_EQ(listed.size(), 1200u);
  // Moving one listed asset out of failed must make the gallery drop just that one, keeping the
  // reader's order for the rest.
  execute_sql(
      path, "UPDATE asset_ai SET status = 'done' WHERE asset_id = '" + listed[700].asset_id + "'");
  const std::vector<ops::GalleryAsset> shown = ops::failed_gallery_assets(db, listed);
  ASSERT_EQ(shown.size(), 1199u);
  std::size_t at = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i == 700) {
      continue;
    }
    EXPECT_EQ(shown[at].asset_id, listed[i].asset_id) << "row " << i;
    EXPECT_EQ(shown[at].reason, listed[i].reason) << "row " << i;
    ++at;
  }
  const auto with_reason = std::count_if(
      listed.begin(), listed.end(), [](const ops::FailedAsset& f) { return f.reason.has_value(); });
  // Exactly the 400 assets given a failure record carry a reason.
  EXPECT_EQ(with_reason, 400);
}

}  // namespace
}  // namespace lorvane::test
