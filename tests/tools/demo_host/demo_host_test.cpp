// The demo host against a real SQLite file in a temp dir: the host tables,
// the sample assets and their files, waiting, and the results table.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/host_db.hpp"
#include "tools/demo_host/asset_table.hpp"
#include "tools/demo_host/host_database.hpp"
#include "tools/demo_host/sample_assets.hpp"
#include "tools/demo_host/sample_images.hpp"
#include "tools/demo_host/status_wait.hpp"
#include "tools/stand_in_station/scene.hpp"
#include "tools/stand_in_station/scene_text.hpp"
#include "worker/common/text.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class DemoHost : public ::testing::Test {
 protected:
  TempDir m_dir;
  const std::string m_db = m_dir.file("data/lorvane.sqlite3");
  const std::string m_project = m_dir.file("demo/project");
};

TEST_F(DemoHost, InitLaysOutTheHostTablesInWalModeAndKeepsExistingRows) {
  demo::init_host_database(m_db);
  insert_asset(m_db, {.id = "kept"});
  demo::init_host_database(m_db);

  EXPECT_EQ(query_row(m_db, "PRAGMA journal_mode")->at("journal_mode"), "wal");
  const std::vector<Row> tables = query_rows(
      m_db,
      "SELECT name FROM sqlite_master WHERE name IN ('assets', 'asset_ai', 'asset_search') "
      "ORDER BY name");
  ASSERT_THAT(tables, SizeIs(3));
  EXPECT_THAT(
      query_row(m_db, "SELECT sql FROM sqlite_master WHERE name = 'asset_search'")->at("sql"),
      ::testing::Optional(::testing::HasSubstr("fts5")));
  EXPECT_THAT(query_rows(m_db, "SELECT id FROM assets"), SizeIs(1));
}

TEST_F(DemoHost, SamplesAreStoredTwoLevelsBelowTheProjectWithTheirDigests) {
  const std::vector<demo::RegisteredSample> samples = demo::register_samples(m_db, m_project);
  ASSERT_THAT(samples, SizeIs(6));
  const std::filesystem::path project = std::filesystem::absolute(m_project);
  for (const demo::RegisteredSample& sample : samples) {
    const std::optional<Row> row = query_row(
        m_db,
        "SELECT a.storage_path, a.sha256, a.mime_type, a.deleted_at, ai.status FROM assets a "
        "JOIN asset_ai ai ON ai.asset_id = a.id WHERE a.id = ?",
        {sample.id});
    ASSERT_TRUE(row.has_value()) << sample.id;
    const std::string path = *row->at("storage_path");
    EXPECT_EQ(path, sample.storage_path);
    EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path(), project) << path;
    EXPECT_EQ(row->at("sha256"), demo::sha256_hex(read_file(path))) << path;
    EXPECT_EQ(row->at("status"), "pending");
    EXPECT_EQ(row->at("deleted_at"), std::nullopt);
    EXPECT_TRUE(starts_with(*row->at("mime_type"), "image/"));
  }
  EXPECT_EQ(demo::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DemoHost, SamplesAgainPutsEverySampleBackToPendingUnderItsOriginalName) {
  const std::vector<demo::RegisteredSample> first = demo::register_samples(m_db, m_project);
  const std::string first_bytes = read_file(first[0].storage_path);
  execute_sql(
      m_db,
      "UPDATE asset_ai SET status = 'done', caption = 'A caption.', tags_json = '[\"square\"]', "
      "model_version = 'lorvane_station'; UPDATE assets SET original_name = 'a-caption--1234.png'");

  (void)demo::register_samples(m_db, m_project);

  EXPECT_THAT(
      query_rows(m_db,
                 "SELECT asset_id FROM asset_ai WHERE status <> 'pending' OR caption IS NOT NULL "
                 "OR tags_json IS NOT NULL OR model_version IS NOT NULL"),
      IsEmpty());
  EXPECT_EQ(
      query_row(m_db, "SELECT original_name FROM assets WHERE id = 'demo-01'")->at("original_name"),
      "IMG_0001.png");
  EXPECT_THAT(query_rows(m_db, "SELECT asset_id FROM asset_search"), SizeIs(6));
  EXPECT_EQ(read_file(first[0].storage_path), first_bytes);
  const std::vector<Row> order =
      query_rows(m_db, "SELECT asset_id FROM asset_ai ORDER BY updated_at");
  EXPECT_EQ(order.front().at("asset_id"), "demo-01");
  EXPECT_EQ(order.back().at("asset_id"), "demo-06");
}

TEST(DemoSamples, StandInStationSeesWhatEachSampleShows) {
  for (const demo::SampleImage& sample : demo::sample_images()) {
    const standin::Scene scene = standin::read_scene(sample.bytes);
    EXPECT_EQ(to_lower(standin::scene_title(scene)), sample.what) << sample.id;
  }
}

TEST_F(DemoHost, WaitEndsOnceNothingIsPendingOrProcessing) {
  (void)demo::register_samples(m_db, m_project);
  std::vector<std::string> reports;
  const auto report = [&reports](std::string_view line) { reports.emplace_back(line); };

  EXPECT_FALSE(demo::wait_until_settled(m_db, 0.0, report));
  execute_sql(m_db, "UPDATE asset_ai SET status = 'processing' WHERE asset_id = 'demo-01'");
  EXPECT_FALSE(demo::wait_until_settled(m_db, 0.0, report));
  execute_sql(m_db,
              "UPDATE asset_ai SET status = 'done'; UPDATE asset_ai SET status = 'failed' "
              "WHERE asset_id = 'demo-02'");
  EXPECT_TRUE(demo::wait_until_settled(m_db, 0.0, report));
  EXPECT_THAT(reports, ElementsAre("6 pending", "1 processing, 5 pending", "5 done, 1 failed"));
}

TEST(DemoAssetTable, AlignsColumnsAndShortensLongCaptions) {
  const std::vector<demo::AssetRow> rows = {
      {"demo-01", "done", "red-square--8fa64ee6.png", "square, circle",
       "A 512x384 image with a red square and a blue circle on a white background."},
      {"demo-02", "pending", "IMG_0002.png", "", ""},
  };
  EXPECT_EQ(demo::format_asset_table(rows),
            "id       status   name                      tags            caption\n"
            "demo-01  done     red-square--8fa64ee6.png  square, circle  "
            "A 512x384 image with a red square and a blue circle on a ...\n"
            "demo-02  pending  IMG_0002.png\n");
}

TEST_F(DemoHost, TableReadsTagsFromTheirJsonText) {
  (void)demo::register_samples(m_db, m_project);
  execute_sql(m_db,
              "UPDATE asset_ai SET status = 'done', caption = 'Shapes.', tags_json = '[\"square\", "
              "\"circle\"]' WHERE asset_id = 'demo-01'");
  const std::vector<demo::AssetRow> rows = demo::asset_rows(m_db);
  ASSERT_THAT(rows, SizeIs(6));
  EXPECT_EQ(rows[0].tags, "square, circle");
  EXPECT_EQ(rows[0].caption, "Shapes.");
  EXPECT_EQ(rows[1].status, "pending");
}

}  // namespace
}  // namespace lorvane::test
