// The per-asset sequence in the test process, on a real database file and
// the scripted station: what a full database does to an asset.
#include "worker/main/asset_sequence.hpp"
#include "worker/store/claim_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_station.hpp"
#include "worker/providers/local_station_provider.hpp"

namespace lorvane {
namespace {

using test::StationReply;
using ::testing::HasSubstr;

// Runs the whole per-asset sequence once for each journal mode given as the test parameter.
class AssetSequenceFullDatabase : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    test::create_host_database(m_db);
    // The parameter is a journal mode name, "delete" or "wal".
    test::execute_sql(m_db, std::string("PRAGMA journal_mode = ") + GetParam());
    std::filesystem::create_directories(m_dir.path() / "project" / "files");
    // The bytes only need to exist at the job's storage path, since the scripted station answers
    // the same way whatever it receives.
    std::ofstream(m_image, std::ios::binary) << "not really a picture";
    // An earlier caption whose pages a cleared caption hands back.
    test::insert_asset(
        m_db, {.id = "a1", .storage_path = m_image},
        test::AiRow{.status = "processing", .caption = std::string(256 * 1024, 'o')});
  }

  // process_asset on a connection that may not grow the file, with its
  // standard output.
  std::string process_on_full_database(const std::string& caption) {
    // Every endpoint the sequence calls gets a default reply; the caption is pasted into the JSON
    // unescaped, so callers pass plain letters.
    m_station.set_default_reply("/v1/caption",
                                StationReply::json(R"({"caption": ")" + caption + R"("})"));
    m_station.set_default_reply("/v1/query", StationReply::json(R"({"answer": "[]"})"));
    m_station.set_default_reply("/v1/detect", StationReply::json(R"({"objects": []})"));
    auto con = store::connect(m_db);
    // The claim is written before the page limit, so that write still fits.
    store::record_claim(con, "a1", "claim-1", "");
    con.execute("PRAGMA max_page_count = 1");  // no page beyond those it has
    LocalStationProvider provider(m_station.base_url(), m_settings);
    enrich::CaptionEmbedder embedder(m_settings);
    store::Job job;
    job.asset_id = "a1";
    job.storage_path = m_image;
    job.sha256 = "1a2b3c4d";
    std::ostringstream out;
    // Redirects standard output into a string to capture the worker's log lines; the catch
    // restores it first so that a throw does not leave cout pointing at a destroyed stream.
    auto* old = std::cout.rdbuf(out.rdbuf());
    try {
      (void)process_asset(con, job, "claim-1", provider, m_settings, embedder);
    } catch (...) {
      std::cout.rdbuf(old);
      throw;
    }
    std::cout.rdbuf(old);
    return out.str();
  }

  test::TempDir m_dir;
  std::string m_db = m_dir.file("lorvane.sqlite3");
  std::string m_image = (m_dir.path() / "project" / "files" / "a1.png").string();
  test::ScriptedStation m_station;
  // A backoff of 0 is what makes the expected log end in "(sleep 0.0s)".
  MapSettings m_settings{{{"LORVANE_RAW_IMAGE_BYTES", "1"},
                          {"LORVANE_RETRY_BACKOFF_SECONDS", "0"},
                          {"LORVANE_EMBEDDING_MODEL", ""},
                          {"LORVANE_GENERATE_NAMES", "0"},
                          // The caption that fills the disk is longer than
                          // the default caption bound.
                          {"LORVANE_MAX_CAPTION_BYTES", "0"}}};
};

// A 1 MiB caption cannot fit in the roughly 256 KiB of pages freed by clearing the old caption, so
// the write fails. The asset must go back to pending with an empty caption, and the file must stay
// intact.
TEST_P(AssetSequenceFullDatabase, RequeuesTheAssetLikeATransientFailure) {
  const std::string out = process_on_full_database(std::string(1024 * 1024, 'x'));
  EXPECT_THAT(
      out,
      HasSubstr(
          "[worker] transient error; re-queued asset=a1: database or disk is full (sleep 0.0s)\n"));
  const auto ai = test::query_row(m_db, "SELECT * FROM asset_ai WHERE asset_id = 'a1'");
  ASSERT_TRUE(ai.has_value());
  EXPECT_EQ(ai->at("status"), "pending");
  EXPECT_EQ(ai->at("caption"), "");
  EXPECT_EQ((*test::query_row(m_db, "PRAGMA integrity_check"))["integrity_check"], "ok");
}

TEST_P(AssetSequenceFullDatabase, ResultsThatFitStillCommit) {
  // "A dog" fits into the pages freed by the cleared caption, so the result commits even though
  // the file cannot grow.
  const std::string out = process_on_full_database("A dog");
  EXPECT_THAT(out, HasSubstr("[worker] done asset=a1\n"));
  EXPECT_EQ((*test::query_row(m_db, "SELECT status FROM asset_ai WHERE asset_id = 'a1'"))["status"],
            "done");
}

INSTANTIATE_TEST_SUITE_P(JournalModes, AssetSequenceFullDatabase,
                         ::testing::Values("delete", "wal"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Names each instance after its journal mode, for example
                           // JournalModes/AssetSequenceFullDatabase.RequeuesTheAssetLikeATransientFailure/wal.
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace lorvane
