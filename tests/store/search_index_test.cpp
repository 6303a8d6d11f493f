/*
 * Checks update_search_index, which rebuilds one asset's asset_search row from assets and
 * asset_ai. The tags column is text built from the stored tags_json. A missing asset_ai row gives
 * an empty caption and empty tags. An asset gone from assets leaves its row untouched. Failures
 * leave the caller's transaction open so it can be rolled back. The rebuild reads inside the
 * caller's transaction, and a plain table standing in for FTS5 shows that every earlier row of the
 * asset is removed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/store_fixture.hpp"
#include "tests/support/case_name.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

using SearchIndex = StoreTest;

// The stored tags_json, and the tags text the search row is expected to hold.
struct TagsCase {
  test::Text tags_json;
  const char* tags;
};

class SearchIndexTags : public StoreTest, public testing::WithParamInterface<TagsCase> {};

TEST_P(SearchIndexTags, TagsTextFromStoredList) {
  const auto& c = GetParam();
  test::insert_asset(m_db_path, {.id = "a1"}, test::AiRow{.tags_json = c.tags_json});
  auto con = connect(m_db_path);
  update_search_index(con, "a1");
  const auto rows = search_rows("a1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("tags"), c.tags) << "tags_json=" << c.tags_json.value_or("<null>");
}

// Anything but a well-formed JSON array gives empty tags, including an array followed by trailing
// text. Inside an array, strings are kept, while empty strings, null, zeros, false and empty
// containers are dropped, so the zeros case yields just "x". 1e2 prints as "100.0", a very long
// integer keeps all its digits, and true, non-empty containers and NaN are printed as JSON text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchIndexTags,
    testing::Values(TagsCase{std::nullopt, ""}, TagsCase{"", ""}, TagsCase{"[]", ""},
                    TagsCase{"not json", ""}, TagsCase{R"(["dog"] trailing)", ""},
                    TagsCase{R"({"dog": 1})", ""}, TagsCase{R"("dog")", ""}, TagsCase{"7", ""},
                    TagsCase{R"(["dog", "", null, "cat"])", "dog cat"},
                    TagsCase{R"([0, 0.0, -0.0, false, [], {}, "x"])", "x"},
                    TagsCase{R"([3, -7, 2.5, 1e2, 12345678901234567890123])",
                             "3 -7 2.5 100.0 12345678901234567890123"},
                    TagsCase{R"([true, [1], {"k": "v"}, NaN])", R"(true [1] {"k": "v"} NaN)"},
                    TagsCase{R"(["caf\u00e9", "two words"])", "caf\xc3\xa9 two words"}),
    [](const testing::TestParamInfo<TagsCase>& info) {
      return test::case_name("json", info.param.tags_json);
    });

TEST_F(SearchIndex, RowCarriesAssetAndResults) {
  test::insert_asset(m_db_path, {.id = "a1", .project_id = "p1", .original_name = "x.jpg"},
                     test::AiRow{.caption = "a dog", .tags_json = R"(["dog"])"});
  auto con = connect(m_db_path);
  update_search_index(con, "a1");
  // A second rebuild still leaves one row, because the rebuild replaces the row rather than
  // appending.
  update_search_index(con, "a1");
  const auto rows = search_rows("a1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("project_id"), "p1");
  EXPECT_EQ(rows[0].at("original_name"), "x.jpg");
  EXPECT_EQ(rows[0].at("caption"), "a dog");
  EXPECT_EQ(rows[0].at("tags"), "dog");
  // The FTS5 table finds it by its words.
  EXPECT_EQ(test::query_rows(m_db_path,
                             "SELECT asset_id FROM asset_search WHERE asset_search MATCH 'dog'")
                .size(),
            1u);
}

TEST_F(SearchIndex, AssetWithoutAiRowGetsEmptyCaptionAndTags) {
  test::insert_asset(m_db_path, {.id = "a1", .original_name = std::nullopt}, std::nullopt);
  auto con = connect(m_db_path);
  update_search_index(con, "a1");
  const auto rows = search_rows("a1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("caption"), "");
  EXPECT_EQ(rows[0].at("tags"), "");
  EXPECT_EQ(rows[0].at("original_name"), std::nullopt);
}

// With no assets row there is nothing to rebuild from, so the existing row is kept instead of
// deleted.
TEST_F(SearchIndex, AssetMissingFromAssetsLeavesRowAlone) {
  test::execute_sql(m_db_path,
                    "INSERT INTO asset_search (asset_id, project_id, original_name, caption, tags)"
                    " VALUES ('gone', 'p1', 'old.jpg', 'old caption', 'old')");
  auto con = connect(m_db_path);
  update_search_index(con, "gone");
  const auto rows = search_rows("gone");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("caption"), "old caption");
}

// The rebuild reads through the caller's transaction, so it carries what
// the same transaction has just written.
TEST_F(SearchIndex, SeesWritesOfTheOpenTransaction) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  Transaction tx(con);
  write_results(con, "a1", "a red sofa", {"sofa"}, AssetStatus::done, "m");
  set_original_name(con, "a1", "a-red-sofa--1a2b3c4d.jpg");
  // Called after both writes and before commit, inside the same transaction.
  update_search_index(con, "a1");
  tx.commit();
  const auto rows = search_rows("a1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("original_name"), "a-red-sofa--1a2b3c4d.jpg");
  EXPECT_EQ(rows[0].at("caption"), "a red sofa");
  EXPECT_EQ(rows[0].at("tags"), "sofa");
}

TEST_F(SearchIndex, MissingSearchTableFails) {
  test::insert_asset(m_db_path, {.id = "a1"});
  test::execute_sql(m_db_path, "DROP TABLE asset_search");
  auto con = connect(m_db_path);
  // The error from a missing asset_search table reaches the caller instead of being skipped.
  EXPECT_THAT([&] { update_search_index(con, "a1"); },
              ThrowsMessage<std::runtime_error>(HasSubstr("no such table: asset_search")));
}

// A refused insert after the delete leaves the caller's transaction open;
// rolling it back restores the earlier row.
TEST_F(SearchIndex, RefusedInsertLeavesNothingHalfWritten) {
  // A plain table with a NOT NULL project_id takes the place of the FTS table, so a null project
  // id makes the insert fail after the old row was already deleted.
  test::execute_sql(m_db_path,
                    "DROP TABLE asset_search;"
                    "CREATE TABLE asset_search (asset_id TEXT, project_id TEXT NOT NULL,"
                    " original_name TEXT, caption TEXT, tags TEXT);"
                    "INSERT INTO asset_search VALUES ('a1', 'p1', 'old.jpg', 'old', '');");
  test::insert_asset(m_db_path, {.id = "a1", .project_id = std::nullopt});
  auto con = connect(m_db_path);
  {
    Transaction tx(con);
    write_results(con, "a1", "new caption", {}, AssetStatus::done, "m");
    EXPECT_THAT([&] { update_search_index(con, "a1"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("NOT NULL constraint failed")));
    EXPECT_TRUE(con.in_transaction());
  }
  const auto rows = search_rows("a1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("caption"), "old");
  // Null is the caption of the default asset_ai row, so this shows that write_results was undone
  // too.
  EXPECT_EQ(ai_row("a1")->at("caption"), std::nullopt);
}

class SearchIndexPlainTable : public StoreTest {
 protected:
  // Uses a plain asset_search table, which, unlike the FTS table, can hold several rows for one
  // asset.
  test::HostSchema schema() const override { return test::HostSchema::plain_search; }
};

TEST_F(SearchIndexPlainTable, ReplacesEveryEarlierRowOfTheAsset) {
  test::insert_asset(m_db_path, {.id = "a1"}, test::AiRow{.caption = "new"});
  test::insert_asset(m_db_path, {.id = "a2"});
  // Both stale rows of a1 must be removed, while a2's single row stays.
  test::execute_sql(m_db_path,
                    "INSERT INTO asset_search VALUES ('a1', 'p', 'n', 'old', '');"
                    "INSERT INTO asset_search VALUES ('a1', 'p', 'n', 'older', '');"
                    "INSERT INTO asset_search VALUES ('a2', 'p', 'n', 'other', '');");
  auto con = connect(m_db_path);
  update_search_index(con, "a1");
  const auto rows = search_rows("a1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("caption"), "new");
  EXPECT_EQ(search_rows("a2").size(), 1u);
}

}  // namespace
}  // namespace lorvane::store
