// The worker's own station client talking to the stand-in station: the
// requests it builds (a re-encoded JPEG in a data URL) get the answers the
// tagging stage reads.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/host_db.hpp"
#include "tests/tools/drawn_images.hpp"
#include "tests/tools/station_fixture.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/providers/image_payload_reuse.hpp"
#include "worker/providers/local_station_provider.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StandInWithWorkerClient : public StationFixture {
 protected:
  StandInWithWorkerClient() {
    std::ofstream(m_image, std::ios::binary) << draw_square_and_circle().png;
  }
  TempDir m_dir;
  const std::string m_image = m_dir.file("shapes.png");
};

TEST_F(StandInWithWorkerClient, AnswersEveryOperationTheWorkerAsks) {
  const MapSettings settings{};  // the payload as the worker builds it by default
  LocalStationProvider provider("http://127.0.0.1:" + std::to_string(port()) + "/v1/", settings);
  PayloadReuse payloads;

  EXPECT_EQ(provider.caption(m_image, "normal", payloads),
            "A 512x384 image with a red square and a blue circle on a white background.");
  const JsonValue names = parse_json(
      provider.query(m_image, "List up to 16 distinct objects visible in this image.", payloads));
  ASSERT_TRUE(names.is_array());
  EXPECT_EQ(names.as_array().size(), 2u);

  const JsonValue boxes = provider.detect(m_image, "circle", payloads);
  ASSERT_EQ(boxes.find("objects")->as_array().size(), 1u);
  const JsonValue outline = provider.segment(m_image, "square", payloads);
  EXPECT_THAT(outline.find("path")->as_string(), HasSubstr("M 0.078"));
  EXPECT_THAT([&] { (void)provider.segment(m_image, "dog", payloads); },
              ::testing::ThrowsMessage<ProviderError>(HasSubstr("station segment error: ")));
}

}  // namespace
}  // namespace lorvane::test
