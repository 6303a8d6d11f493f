/*
 * Checks how write_segment_rows turns a tagging result into asset_segments rows. two_tags runs the
 * real tagging stage over a scripted provider to build a result with one fully segmented tag and
 * one whose segment call failed. Each test writes that result through a connection inside a
 * transaction and then reads the table back. Rows must follow kept-tag order, a failed segment
 * leaves a null svg, tags without a record get no row, and database errors reach the caller.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_provider.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/transaction.hpp"
#include "worker/tagging/tagging_stage.hpp"

namespace lorvane::tagging {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Two kept tags: "cat" with an outline and a segment box, "dog" whose
// segment call timed out.
TaggingResult two_tags() {
  test::ScriptedProvider provider;
  // Query mode with an empty caption makes the answer the only candidate source, so the kept tags
  // are exactly cat then dog.
  provider.on_query = [](const std::string&) { return std::string(R"(["cat", "dog"])"); };
  provider.on_detect = [](const std::string& obj) {
    // Cat gets an object whose corner members are in shuffled order, with a score too large for
    // any integer type and an extra label; dog gets a bare corner array, which still counts as one
    // box.
    return obj == "cat"
               ? parse_json(
                     R"({"objects": [{"y_max": 1, "x_min": 0, "y_min": 0.5, "x_max": 0.25, "score": 12345678901234567890123, "label": "caf\u00e9"}]})")
               : parse_json(R"([[0, 0, 1, 1]])");
  };
  provider.on_segment = [](const std::string& obj) -> JsonValue {
    if (obj == "dog") {
      // The throw leaves dog as a kept tag with no outline and no segment box, while its detect
      // record survives.
      throw ProviderError("station segment request failed: timed out");
    }
    return parse_json(
        R"({"path": "M 0 0 L 1 1 Z", "bbox": {"x_min": 0, "y_min": 0.5, "x_max": 0.25, "y_max": 1}})");
  };
  TaggingSettings settings;
  settings.mode = "query";
  PayloadReuse payloads;
  return run_tagging_stage(provider, "/srv/photo.jpg", "", payloads, settings);
}

TEST(SegmentRows, StoresOneRowPerKeptTagWithRecordText) {
  test::TempDir dir;
  const std::string db_path = dir.file("lorvane.sqlite3");
  test::create_host_database(db_path);
  test::insert_asset(db_path, test::AssetRow{"asset-1"});
  {
    store::Connection con = store::connect(db_path);
    store::Transaction tx(con);
    write_segment_rows(con, "asset-1", two_tags());
    tx.commit();
  }
  const auto rows = test::query_rows(
      db_path, "SELECT tag, svg, bbox_json FROM asset_segments WHERE asset_id = ? ORDER BY rowid",
      {"asset-1"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("tag"), "cat");
  EXPECT_EQ(
      rows[0].at("svg"),
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\">"
      "<path d=\"M 0 0 L 1 1 Z\" fill=\"white\" /></svg>");
  // The raw detect response text, score and escape included, is kept exactly as received. The box
  // gains x, y, w, h from its corners (w = 0.25 - 0 = 0.25, h = 1 - 0.5 = 0.5), and segment_bbox
  // comes last, written with decimals.
  EXPECT_EQ(
      rows[0].at("bbox_json"),
      R"({"tag": "cat", "boxes": [{"x": 0.0, "y": 0.5, "w": 0.25, "h": 0.5, "x_min": 0.0, "y_min": 0.5, "x_max": 0.25, "y_max": 1.0, "score": 12345678901234567890123}], )"
      R"("raw": {"objects": [{"y_max": 1, "x_min": 0, "y_min": 0.5, "x_max": 0.25, "score": 12345678901234567890123, "label": "caf\u00e9"}]}, )"
      R"("segment_bbox": {"x_min": 0.0, "y_min": 0.5, "x_max": 0.25, "y_max": 1.0}})");
  EXPECT_EQ(rows[1].at("tag"), "dog");
  // Dog's failed segment call stores a null svg, and its record has no segment_bbox member at all.
  EXPECT_EQ(rows[1].at("svg"), std::nullopt);
  EXPECT_EQ(
      rows[1].at("bbox_json"),
      R"({"tag": "dog", "boxes": [{"x": 0.0, "y": 0.0, "w": 1.0, "h": 1.0}], "raw": [[0, 0, 1, 1]]})");
}

TEST(SegmentRows, DatabaseFailurePassesThrough) {
  test::TempDir dir;
  const std::string db_path = dir.file("lorvane.sqlite3");
  test::create_host_database(db_path);
  store::Connection con = store::connect(db_path);
  store::Transaction tx(con);
  // No asset row was inserted, so the first insert breaks the foreign key and the store error
  // reaches the caller unchanged.
  EXPECT_THAT([&] { write_segment_rows(con, "no-such-asset", two_tags()); },
              ThrowsMessage<std::runtime_error>(HasSubstr("FOREIGN KEY constraint failed")));
}

}  // namespace
}  // namespace lorvane::tagging

namespace lorvane::tagging {
namespace {

TEST(SegmentRows, UnconfirmedTagsGetNoRow) {
  test::TempDir dir;
  const std::string db_path = dir.file("lorvane.sqlite3");
  test::create_host_database(db_path);
  test::insert_asset(db_path, test::AssetRow{"asset-1"});
  TaggingResult result = two_tags();
  // Putting a tag with no record first checks that rows follow the tags that have a record, not
  // kept_tags itself.
  result.kept_tags.insert(result.kept_tags.begin(), "lamp");  // no record: unconfirmed
  EXPECT_EQ(result.tags_with_rows(), (std::vector<std::string>{"cat", "dog"}));
  {
    store::Connection con = store::connect(db_path);
    store::Transaction tx(con);
    write_segment_rows(con, "asset-1", result);
    tx.commit();
  }
  const auto rows = test::query_rows(db_path, "SELECT tag FROM asset_segments ORDER BY rowid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("tag"), "cat");
  EXPECT_EQ(rows[1].at("tag"), "dog");
}

}  // namespace
}  // namespace lorvane::tagging
