/*
 * Checks the worker's writes to its own tables, asset_segments and asset_embeddings. Each upsert
 * keeps one row per key and overwrites every value column. delete_segments_not_in prunes one
 * asset's tags by exact text. Foreign keys to assets refuse new rows for a deleted asset and carry
 * host deletions through to the worker's rows. Writes go through a store connection, while checks
 * read by database path through test::query_rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/store/store_fixture.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Optional;
using testing::ThrowsMessage;

using OwnedRows = StoreTest;

// The database's own stamp form: date, a space, then seconds, with no fraction and no zone. The
// worker tables use it, unlike the ISO form that asset_ai uses.
constexpr const char* k_database_time =
    R"(^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$)";

// Returns every segment row, sorted by asset id and tag so that indexes like rows[0] are stable.
std::vector<test::Row> segments(const std::string& db_path) {
  return test::query_rows(db_path, "SELECT * FROM asset_segments ORDER BY asset_id, tag");
}

TEST_F(OwnedRows, SecondSegmentUpsertReplacesTheRow) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  upsert_segment_row(con, "a1", "dog", "<svg>1</svg>", R"({"x": 1})");
  // Backdating the stamp lets the check below prove that the second upsert renewed it.
  test::execute_sql(m_db_path, "UPDATE asset_segments SET updated_at = '2000-01-01 00:00:00'");
  // A nullopt bbox is stored as SQL NULL, so the upsert overwrites each column instead of keeping
  // the old value.
  upsert_segment_row(con, "a1", "dog", "<svg>2</svg>", std::nullopt);
  auto rows = segments(m_db_path);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("svg"), "<svg>2</svg>");
  EXPECT_EQ(rows[0].at("bbox_json"), std::nullopt);
  EXPECT_THAT(rows[0].at("updated_at"), Optional(MatchesRegex(k_database_time)));
  EXPECT_NE(rows[0].at("updated_at"), "2000-01-01 00:00:00");

  upsert_segment_row(con, "a1", "dog", std::nullopt, "{}");
  rows = segments(m_db_path);
  EXPECT_EQ(rows[0].at("svg"), std::nullopt);
  EXPECT_EQ(rows[0].at("bbox_json"), "{}");
}

// The row key includes the asset id, so the same tag on another asset makes a separate row.
TEST_F(OwnedRows, SameTagOnTwoAssetsGivesTwoRows) {
  test::insert_asset(m_db_path, {.id = "a1"});
  test::insert_asset(m_db_path, {.id = "a2"});
  auto con = connect(m_db_path);
  upsert_segment_row(con, "a1", "dog", std::nullopt, std::nullopt);
  upsert_segment_row(con, "a2", "dog", std::nullopt, std::nullopt);
  EXPECT_EQ(segments(m_db_path).size(), 2u);
}

struct KeepCase {
  std::vector<std::string> keep;
  std::set<std::string> left;
};

// Tags are compared byte for byte. "DOG" keeps none of the variants, and "dog " with its trailing
// space is distinct from "dog". An empty keep list removes all of the asset's segments. The asset
// "other" holds the same five tags and must keep every one of them each time.
TEST_F(OwnedRows, DeleteSegmentsNotInMatchesTagsExactly) {
  const std::vector<std::string> stored{"dog", "Dog", "dog ", "cat", "sofa"};
  const KeepCase cases[] = {
      {{}, {}},
      {{"dog"}, {"dog"}},
      {{"cat", "dog", "bird"}, {"cat", "dog"}},
      {{"DOG"}, {}},
      {{"Dog", "dog ", "sofa"}, {"Dog", "dog ", "sofa"}},
  };
  test::insert_asset(m_db_path, {.id = "a1"});
  test::insert_asset(m_db_path, {.id = "other"});
  auto con = connect(m_db_path);
  for (const auto& c : cases) {
    // Upserting every tag again before each case restores the rows the previous case deleted.
    for (const auto& tag : stored) {
      upsert_segment_row(con, "a1", tag, std::nullopt, std::nullopt);
      upsert_segment_row(con, "other", tag, std::nullopt, std::nullopt);
    }
    delete_segments_not_in(con, "a1", c.keep);
    std::set<std::string> left;
    for (const auto& row :
         test::query_rows(m_db_path, "SELECT tag FROM asset_segments WHERE asset_id = 'a1'")) {
      left.insert(*row.at("tag"));
    }
    EXPECT_EQ(left, c.left) << "kept " << testing::PrintToString(c.keep);
    EXPECT_EQ(test::query_rows(m_db_path, "SELECT tag FROM asset_segments WHERE asset_id = 'other'")
                  .size(),
              stored.size());
  }
}

TEST_F(OwnedRows, EmbeddingUpsertStoresBytesAndReplaces) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  // Eight raw bytes including zeros. Passing the length keeps the embedded null bytes that a plain
  // C string would cut off.
  const std::string bytes("\x00\x00\x80\x3f\x00\x00\x00\x00", 8);
  upsert_embedding_row(con, "a1", "model-a", 2, bytes);
  auto row = test::query_row(m_db_path,
                             "SELECT model, dim, typeof(embedding) AS kind, embedding, updated_at"
                             " FROM asset_embeddings WHERE asset_id = 'a1'");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("model"), "model-a");
  EXPECT_EQ(row->at("dim"), "2");
  // typeof shows that the embedding is stored as a blob, not as text.
  EXPECT_EQ(row->at("kind"), "blob");
  EXPECT_EQ(row->at("embedding"), bytes);
  EXPECT_THAT(row->at("updated_at"), Optional(MatchesRegex(k_database_time)));

  // A second upsert with a null embedding also replaces model and dim, and still leaves one row
  // for the asset.
  upsert_embedding_row(con, "a1", "model-b", 3, std::nullopt);
  const auto rows = test::query_rows(m_db_path, "SELECT * FROM asset_embeddings");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("model"), "model-b");
  EXPECT_EQ(rows[0].at("dim"), "3");
  EXPECT_EQ(rows[0].at("embedding"), std::nullopt);
}

// The host deletes the asset while the worker processes it: inserts are
// refused, updates and deletions find nothing and go through.
TEST_F(OwnedRows, AssetDeletedMeanwhileRefusesNewRows) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  // Foreign key enforcement in SQLite is per connection, so the deleting connection turns it on
  // itself.
  test::execute_sql(m_db_path, "PRAGMA foreign_keys = ON; DELETE FROM assets WHERE id = 'a1'");
  Transaction tx(con);
  EXPECT_NO_THROW(write_results(con, "a1", "c", {"dog"}, AssetStatus::done, "m"));
  EXPECT_THAT([&] { upsert_segment_row(con, "a1", "dog", std::nullopt, std::nullopt); },
              ThrowsMessage<std::runtime_error>(HasSubstr("FOREIGN KEY constraint failed")));
  EXPECT_THAT([&] { upsert_embedding_row(con, "a1", "m", 1, "x"); },
              ThrowsMessage<std::runtime_error>(HasSubstr("FOREIGN KEY constraint failed")));
  // Refused inserts do not end the caller's transaction; the caller still chooses whether to
  // commit or roll back.
  EXPECT_TRUE(con.in_transaction());
  EXPECT_NO_THROW(delete_segments_not_in(con, "a1", {}));
  EXPECT_NO_THROW(update_search_index(con, "a1"));
  tx.commit();
  // No search row existed for a1, and the rebuild creates none for an asset missing from assets.
  EXPECT_TRUE(search_rows("a1").empty());
  EXPECT_TRUE(segments(m_db_path).empty());
}

TEST_F(OwnedRows, HostDeletionCascadesToOwnRows) {
  test::insert_asset(m_db_path, {.id = "a1"});
  {
    auto con = connect(m_db_path);
    upsert_segment_row(con, "a1", "dog", std::nullopt, std::nullopt);
    upsert_embedding_row(con, "a1", "m", 1, "x");
  }
  // With foreign keys on, the host's delete removes the asset's segment and embedding rows as
  // well.
  test::execute_sql(m_db_path, "PRAGMA foreign_keys = ON; DELETE FROM assets WHERE id = 'a1'");
  EXPECT_TRUE(segments(m_db_path).empty());
  EXPECT_TRUE(test::query_rows(m_db_path, "SELECT * FROM asset_embeddings").empty());
}

}  // namespace
}  // namespace lorvane::store
