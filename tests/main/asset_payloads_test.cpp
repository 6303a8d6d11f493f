// The per-asset sequence owns the asset's PayloadReuse: every provider call
// about one asset (caption, object list, detections, segmentations, title
// question) receives the same object, and the next asset a fresh one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_db.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/main/asset_sequence.hpp"
#include "worker/providers/image_payload_reuse.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/connection.hpp"

namespace lorvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds its "payload" through the PayloadReuse it is handed, as the station
// client does, and notes for every call how many builds there have been.
class BuildingProvider : public LorvaneProvider {
 public:
  std::string caption(const std::string& image_path, const std::string&,
                      PayloadReuse& payloads) override {
    note("caption", image_path, payloads);
    return "A cat on a mat.";
  }
  JsonValue detect(const std::string& image_path, const std::string&,
                   PayloadReuse& payloads) override {
    note("detect", image_path, payloads);
    return JsonValue::object(
        {{"objects", JsonValue::array(
                         {JsonValue::object({{"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.5}})})}});
  }
  JsonValue segment(const std::string& image_path, const std::string&,
                    PayloadReuse& payloads) override {
    note("segment", image_path, payloads);
    return JsonValue::object({{"path", "M 0 0 L 1 1 Z"}});
  }
  std::string query(const std::string& image_path, const std::string& question,
                    PayloadReuse& payloads) override {
    note(question.starts_with("List") ? "objects" : "title", image_path, payloads);
    return question.starts_with("List") ? R"(["cat", "mat"])" : "a cat";
  }

  int builds = 0;
  // "{op} after {builds}" for every call, in order.
  std::vector<std::string> calls;

 private:
  void note(const std::string& op, const std::string& image_path, PayloadReuse& payloads) {
    (void)payloads.payload_for(PayloadKey{image_path, {}, {}}, [&] {
      ++builds;
      return std::string("payload of ") + image_path;
    });
    calls.push_back(op + " after " + std::to_string(builds));
  }
};

TEST(AssetPayloads, HandsOnePayloadReuseToEveryCallOfAnAssetAndAFreshOneToTheNext) {
  test::TempDir dir;
  const std::string db = dir.file("host.sqlite3");
  test::create_host_database(db);
  MapSettings settings;
  settings.set("LORVANE_NAME_MODE", "query");
  settings.set("LORVANE_CREATE_NAMED_ALIAS", "0");
  settings.set("LORVANE_EMBEDDING_MODEL", "");
  settings.set("HF_HUB_OFFLINE", "1");
  enrich::CaptionEmbedder embedder(settings);
  BuildingProvider provider;

  // Both assets name the same file, so only a fresh object builds again.
  const std::string image = dir.file("photo.jpg");
  std::vector<std::vector<std::string>> calls_by_asset;
  for (const std::string id : {"a1", "a2"}) {
    test::insert_asset(db, {.id = id, .storage_path = image});
    store::Job job;
    job.asset_id = id;
    job.storage_path = image;
    job.sha256 = "1a2b3c4d";
    store::Connection con = store::connect(db);
    store::record_claim(con, id, "claim-" + id, "");
    provider.calls.clear();
    ::testing::internal::CaptureStdout();
    (void)process_asset(con, job, "claim-" + id, provider, settings, embedder);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("done asset=" + id));
    calls_by_asset.push_back(provider.calls);
  }

  EXPECT_THAT(calls_by_asset[0],
              ElementsAre("caption after 1", "objects after 1", "detect after 1", "detect after 1",
                          "segment after 1", "segment after 1", "title after 1"));
  EXPECT_THAT(calls_by_asset[1],
              ElementsAre("caption after 2", "objects after 2", "detect after 2", "detect after 2",
                          "segment after 2", "segment after 2", "title after 2"));
}

}  // namespace
}  // namespace lorvane
