/*
 * Checks the worker's writes to asset_ai and assets. write_results replaces caption, tags, status
 * and model version and renews the stamp. set_status changes only the status and the stamp.
 * set_original_name renames a single asset. Neither asset_ai writer creates a missing row. The
 * last test passes SQL-looking text through every writer to show that values are bound, not
 * spliced into statements.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/store_fixture.hpp"

namespace lorvane::store {
namespace {

using testing::MatchesRegex;
using testing::Optional;

using ResultWrites = StoreTest;

// The ISO form the worker writes into asset_ai.updated_at: UTC with a trailing Z, and either no
// fraction or exactly six fractional digits.
constexpr const char* k_stamp_form =
    R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{6})?Z$)";

TEST_F(ResultWrites, WriteResultsStoresEveryField) {
  // The old stamp lets the test prove that the write renewed it.
  test::insert_asset(m_db_path, {.id = "a1"}, test::AiRow{.updated_at = "2000-01-01T00:00:00Z"});
  auto con = connect(m_db_path);
  write_results(con, "a1", "a dog on a sofa", {"dog", "sofa", "caf\xc3\xa9"}, AssetStatus::done,
                "lorvane_station");
  const auto row = ai_row("a1");
  EXPECT_EQ(row->at("caption"), "a dog on a sofa");
  EXPECT_EQ(row->at("tags_json"), R"(["dog", "sofa", "caf\u00e9"])");
  EXPECT_EQ(row->at("status"), "done");
  EXPECT_EQ(row->at("model_version"), "lorvane_station");
  EXPECT_THAT(row->at("updated_at"), Optional(MatchesRegex(k_stamp_form)));
  EXPECT_NE(row->at("updated_at"), "2000-01-01T00:00:00Z");
}

TEST_F(ResultWrites, NoTagsStoreEmptyList) {
  // Earlier tags are overwritten, not merged. An empty list stores "[]", and an empty caption
  // stays an empty string rather than becoming null.
  test::insert_asset(m_db_path, {.id = "a1"}, test::AiRow{.tags_json = R"(["old"])"});
  auto con = connect(m_db_path);
  write_results(con, "a1", "", {}, AssetStatus::failed, "m");
  EXPECT_EQ(ai_row("a1")->at("tags_json"), "[]");
  EXPECT_EQ(ai_row("a1")->at("caption"), "");
}

TEST_F(ResultWrites, SetStatusRenewsStampOnly) {
  test::insert_asset(m_db_path, {.id = "a1"},
                     test::AiRow{.caption = "kept", .updated_at = "2000-01-01T00:00:00Z"});
  auto con = connect(m_db_path);
  set_status(con, "a1", AssetStatus::processing);
  const auto row = ai_row("a1");
  EXPECT_EQ(row->at("status"), "processing");
  EXPECT_EQ(row->at("caption"), "kept");
  EXPECT_THAT(row->at("updated_at"), Optional(MatchesRegex(k_stamp_form)));
  EXPECT_NE(row->at("updated_at"), "2000-01-01T00:00:00Z");
}

TEST_F(ResultWrites, EachStatusIsStoredAsItsText) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  const std::pair<AssetStatus, const char*> cases[] = {{AssetStatus::pending, "pending"},
                                                       {AssetStatus::processing, "processing"},
                                                       {AssetStatus::done, "done"},
                                                       {AssetStatus::failed, "failed"}};
  for (const auto& [status, text] : cases) {
    // Resetting to done first means each write has to change the status, so a leftover value
    // cannot pass. set_status then stores the same text through the other writer.
    set_status(con, "a1", AssetStatus::done);
    write_results(con, "a1", "", {}, status, "m");
    EXPECT_EQ(ai_row("a1")->at("status"), text);
    set_status(con, "a1", status);
    EXPECT_EQ(ai_row("a1")->at("status"), text);
  }
}

// Both writers only update an existing row. With no asset_ai row they neither throw nor insert
// one.
TEST_F(ResultWrites, AssetWithoutAiRowChangesNothing) {
  test::insert_asset(m_db_path, {.id = "a1"}, std::nullopt);
  auto con = connect(m_db_path);
  EXPECT_NO_THROW(set_status(con, "a1", AssetStatus::processing));
  EXPECT_NO_THROW(write_results(con, "a1", "c", {"t"}, AssetStatus::done, "m"));
  EXPECT_EQ(ai_row("a1"), std::nullopt);
}

TEST_F(ResultWrites, SetOriginalNameTouchesOnlyThatAsset) {
  test::insert_asset(m_db_path, {.id = "a1"});
  test::insert_asset(m_db_path, {.id = "a2"});
  auto con = connect(m_db_path);
  set_original_name(con, "a1", "a-dog--1a2b3c4d.jpg");
  const auto rows = test::query_rows(m_db_path, "SELECT id, original_name FROM assets ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("original_name"), "a-dog--1a2b3c4d.jpg");
  // "photo.jpg" is the default original_name from test::insert_asset, so a2 kept its value.
  EXPECT_EQ(rows[1].at("original_name"), "photo.jpg");
}

// Ids, tags and texts that look like SQL are stored and matched as plain
// text: every value travels as a bound parameter.
TEST_F(ResultWrites, SqlLookingTextIsPlainText) {
  // Quotes, semicolons and comment markers in the id, tag and name would change the statements if
  // they were pasted into the SQL text.
  const std::string id = "a1'); DROP TABLE assets; --\"";
  const std::string tag = "dog' OR '1'='1";
  const std::string name = "x'; UPDATE assets SET original_name = 'pwned'; --";
  test::insert_asset(m_db_path, {.id = id});
  test::insert_asset(m_db_path, {.id = "other"});
  auto con = connect(m_db_path);
  set_status(con, id, AssetStatus::processing);
  write_results(con, id, "caption \"quoted\"; SELECT 1", {tag, "cat"}, AssetStatus::done, "m' --");
  set_original_name(con, id, name);
  upsert_segment_row(con, id, tag, "<svg onload='x'/>", R"({"k": "'"})");
  upsert_segment_row(con, id, "cat", std::nullopt, std::nullopt);
  upsert_segment_row(con, "other", "cat", std::nullopt, std::nullopt);
  // Keeping only the quoted tag removes "cat" for this asset, but leaves the "cat" row of "other"
  // alone.
  delete_segments_not_in(con, id, {tag});
  update_search_index(con, id);

  const auto row = ai_row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("caption"), "caption \"quoted\"; SELECT 1");
  EXPECT_EQ(row->at("status"), "done");
  EXPECT_EQ(row->at("model_version"), "m' --");
  // Two assets remain, so the DROP inside the id never ran. "other" kept its name, so the UPDATE
  // inside the new name never ran.
  EXPECT_EQ(test::query_rows(m_db_path, "SELECT id FROM assets").size(), 2u);
  EXPECT_EQ(test::query_row(m_db_path, "SELECT original_name FROM assets WHERE id = 'other'")
                ->at("original_name"),
            "photo.jpg");
  const auto segments =
      test::query_rows(m_db_path, "SELECT asset_id, tag FROM asset_segments ORDER BY asset_id");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].at("asset_id"), id);
  EXPECT_EQ(segments[0].at("tag"), tag);
  EXPECT_EQ(segments[1].at("asset_id"), "other");
  const auto search = search_rows(id);
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].at("original_name"), name);
  // The search tags join the stored list with single spaces, in list order.
  EXPECT_EQ(search[0].at("tags"), tag + " cat");
}

}  // namespace
}  // namespace lorvane::store
