// The worker builds an asset's image payload once and sends it with every
// operation about that asset; a file replaced while the asset is under way
// is read again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/main/worker_fixture.hpp"

namespace lorvane::test {
namespace {

using ::testing::SizeIs;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Two small JPEGs (48 x 32, different pictures) written by libvips.
const std::string k_first_jpeg(
    "\xff\xd8\xff\xdb\x00\x43\x00\x0d\x09\x0a\x0b\x0a\x08\x0d\x0b\x0a\x0b\x0e\x0e\x0d\x0f\x13\x20"
    "\x15\x13\x12\x12\x13\x27\x1c\x1e\x17"
    "\x20\x2e\x29\x31\x30\x2e\x29\x2d\x2c\x33\x3a\x4a\x3e\x33\x36\x46\x37\x2c\x2d\x40\x57\x41\x46"
    "\x4c\x4e\x52\x53\x52\x32\x3e\x5a\x61"
    "\x5a\x50\x60\x4a\x51\x52\x4f\xff\xdb\x00\x43\x01\x0e\x0e\x0e\x13\x11\x13\x26\x15\x15\x26\x4f"
    "\x35\x2d\x35\x4f\x4f\x4f\x4f\x4f\x4f"
    "\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f"
    "\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f"
    "\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\xff\xc0\x00\x11\x08\x00\x20\x00\x30\x03\x01"
    "\x22\x00\x02\x11\x01\x03\x11\x01\xff"
    "\xc4\x00\x17\x00\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x04\x05"
    "\x06\xff\xc4\x00\x18\x10\x00\x03\x01"
    "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x61\x03\x04\xff\xc4\x00\x17\x01"
    "\x01\x01\x01\x01\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x05\x06\x04\x07\xff\xc4\x00\x1b\x11\x00\x03\x00\x02\x03\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x03\x04\x02\x05\x32\x81\xc1\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\xe2"
    "\x93\x9e\x14\x27\x3c\x2d\x4c\x20\xe9"
    "\x84\x2b\x32\x71\x91\x14\x11\x26\x10\x34\xc2\x1b\x09\x84\x0d\x39\xe0\x06\xdd\xdc\x3b\xf0\x6a"
    "\x5a\x08\xd3\x9e\x0e\x9c\xf0\xb5\x39"
    "\xe0\xe9\x84\x00\xc9\xc3\x68\xa0\x24\xc2\x0e\x9c\xf0\xb5\x39\xe0\xe9\xcf\x0a\x8c\x9c\x72\xf4"
    "\x50\x46\x9c\xf0\x34\xc2\x1b\x09\x84"
    "\x0d\x30\x80\x3b\x77\x70\xef\xc1\xb9\x68\x22\x4c\x20\xe9\x84\x2d\x4c\x21\x42\x73\xc0\x0c\x9c"
    "\x34\x8a\x0f\xff\xd9",
    380);
// The explicit length matters here because the literal holds zero bytes. Without the count, the
// string would end at the first of them.
const std::string k_second_jpeg(
    "\xff\xd8\xff\xdb\x00\x43\x00\x0d\x09\x0a\x0b\x0a\x08\x0d\x0b\x0a\x0b\x0e\x0e\x0d\x0f\x13\x20"
    "\x15\x13\x12\x12\x13\x27\x1c\x1e\x17"
    "\x20\x2e\x29\x31\x30\x2e\x29\x2d\x2c\x33\x3a\x4a\x3e\x33\x36\x46\x37\x2c\x2d\x40\x57\x41\x46"
    "\x4c\x4e\x52\x53\x52\x32\x3e\x5a\x61"
    "\x5a\x50\x60\x4a\x51\x52\x4f\xff\xdb\x00\x43\x01\x0e\x0e\x0e\x13\x11\x13\x26\x15\x15\x26\x4f"
    "\x35\x2d\x35\x4f\x4f\x4f\x4f\x4f\x4f"
    "\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f"
    "\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f"
    "\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\x4f\xff\xc0\x00\x11\x08\x00\x20\x00\x30\x03\x01"
    "\x22\x00\x02\x11\x01\x03\x11\x01\xff"
    "\xc4\x00\x17\x00\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x03\x02"
    "\x06\xff\xc4\x00\x16\x10\x00\x03\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x02\xff\xc4\x00\x16\x01\x01\x01"
    "\x01\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x05\x04\x06\xff\xc4\x00\x17\x11\x00\x03\x01\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x02\x03"
    "\x04\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\xdd\xa0\xf6\x86\x5a\x0f\x68\x19"
    "\x73\x1a\x4b\xb0\x4b\x44\x2d\x0b\xb4"
    "\x42\xd1\x42\xe6\x08\xbb\x03\xb4\x42\xd0\xbb\x44\x2d\x14\x2e\x60\x8b\xb1\xd4\xda\x0f\x68\x65"
    "\xa0\xf6\x84\x17\x31\xa9\xbb\x04\xb4"
    "\x42\xd0\xbb\x41\xed\x14\x2e\x60\x8b\xb0\x4b\x44\x2d\x0b\xb4\x42\xd1\x42\xe6\x08\xbb\x1f\xff"
    "\xd9",
    344);

// Writes the bytes to a sibling ".new" file and then renames it over the path. A reader of the
// path sees either the old bytes or the new ones whole, never a half-written file.
void write_file(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
  // std::filesystem::rename throws on failure, so a replacement that did not happen stops the test
  // instead of leaving the old picture in place unnoticed.
  std::filesystem::rename(temporary, path);
}

// Keeps one entry per recorded request, in request order, so indexes match the order the station
// saw. A request with no JSON body or no "image_url" field gives an empty string, which the set
// checks below would count as one more distinct payload.
std::vector<std::string> image_urls(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> urls;
  for (const RecordedRequest& r : requests) {
    const JsonValue* url = r.json ? r.json->find("image_url") : nullptr;
    urls.push_back(url != nullptr ? url->as_string() : "");
  }
  return urls;
}

// The fixture's worker talks to a scripted station. Defaults set here answer every request to
// their route, and reencoding() makes the worker send JPEGs it encodes itself.
class WorkerPayloadReuse : public WorkerFixture {
 protected:
  // Caption, object list, a detection and a segmentation for each of three
  // tags, and the title question.
  void script_tagged_asset() {
    m_station.set_default_reply("/v1/caption",
                                StationReply::json(R"({"caption": "A chair by a lamp."})"));
    // The answer is a JSON array carried inside a string. Its three tags each lead to one detect
    // and one segment request, as the comment above the method lists.
    m_station.set_default_reply(
        "/v1/query", StationReply::json(R"({"answer": "[\"chair\", \"lamp\", \"rug\"]"})"));
    m_station.set_default_reply(
        "/v1/detect",
        StationReply::json(
            R"({"objects": [{"x_min": 0.1, "y_min": 0.2, "x_max": 0.5, "y_max": 0.6}]})"));
    m_station.set_default_reply("/v1/segment", StationReply::json(R"({"path": "M 0 0 L 1 0 Z"})"));
  }

  // Re-encoded images, not the file's bytes.
  WorkerProcess::Env reencoding() const { return {{"LORVANE_RAW_IMAGE_BYTES", "0"}}; }
};

// a1's updated_at is one second earlier than a2's, and the test expects a1's requests first.
// Waiting for a2's done line therefore means both assets have finished.
TEST_F(WorkerPayloadReuse, SendsTheSameReencodedImageWithEveryOperationOfAnAsset) {
  write_file(add_asset("a1", "2024-05-01T12:00:00Z", "a1.jpg"), k_first_jpeg);
  write_file(add_asset("a2", "2024-05-01T12:00:01Z", "a2.jpg"), k_second_jpeg);
  script_tagged_asset();
  auto worker = start(reencoding());
  ASSERT_TRUE(worker->wait_for_out("done asset=a2", 30s)) << worker->out() << worker->err();

  const std::vector<std::string> urls = image_urls(m_station.requests());
  // At least eight requests per asset for two assets.
  ASSERT_THAT(urls, SizeIs(::testing::Ge(16u)));
  // The requests of a1 come first, then those of a2: two payloads in all,
  // each a JPEG the worker encoded (neither is a file's own Base64).
  const std::set<std::string> distinct(urls.begin(), urls.end());
  // Exactly two distinct values across all requests means each asset's payload was built once and
  // then sent with every one of its operations.
  ASSERT_EQ(distinct.size(), 2u);
  for (const std::string& url : distinct) {
    EXPECT_THAT(url, StartsWith("data:image/jpeg;base64,"));
    EXPECT_GT(url.size(), 500u);
  }
  // urls.back() is a2's payload, so its first occurrence is the index where a2's requests start.
  const std::size_t first_of_a2 =
      static_cast<std::size_t>(std::find(urls.begin(), urls.end(), urls.back()) - urls.begin());
  // Both assets get the same scripted replies and so make the same number of requests. For
  // example, nine each over eighteen requests puts a2's first request at index 9, which is 18 / 2.
  EXPECT_EQ(first_of_a2, urls.size() / 2);
  EXPECT_EQ(ai_row("a1")["status"], "done");
  EXPECT_EQ(ai_row("a2")["status"], "done");
}

// The first caption reply is pushed with a two-second delay. wait_for_requests(1) returns once
// that caption request has arrived, carrying the first picture, and the file is replaced while the
// worker still waits for the answer.
TEST_F(WorkerPayloadReuse, ReadsAFileReplacedDuringTheAssetAgain) {
  const std::string path = add_asset("a1", "2024-05-01T12:00:00Z", "a1.jpg");
  write_file(path, k_first_jpeg);
  script_tagged_asset();
  // The caption is answered late, so that the file is replaced between it
  // and the operations after it.
  m_station.push_reply("/v1/caption",
                       StationReply::json(R"({"caption": "A chair by a lamp."})").after(2s));
  auto worker = start(reencoding());
  ASSERT_TRUE(m_station.wait_for_requests(1, 20s));
  // Replaced through the rename in write_file, so the worker never reads a half-written file.
  write_file(path, k_second_jpeg);
  ASSERT_TRUE(worker->wait_for_out("done asset=a1", 30s)) << worker->out() << worker->err();

  const std::vector<std::string> urls = image_urls(m_station.requests());
  ASSERT_THAT(urls, SizeIs(::testing::Ge(8u)));
  // The caption carried the first picture, and the next operation carries a different payload, so
  // the replaced file was read again.
  EXPECT_NE(urls[1], urls[0]);
  // Every request after the caption shares one payload. The second picture was read once and that
  // payload reused, rather than being read again for each operation.
  EXPECT_EQ(std::set<std::string>(urls.begin() + 1, urls.end()).size(), 1u);
}

TEST_F(WorkerPayloadReuse, BadSideLimitFailsTheAssetBeforeAnythingIsSent) {
  write_file(add_asset("a1", "2024-05-01T12:00:00Z", "a1.jpg"), k_first_jpeg);
  script_tagged_asset();
  // "wide" is not a number, so the side limit cannot be read. The asset fails before a payload is
  // built or any station request is made.
  auto worker = start({{"LORVANE_RAW_IMAGE_BYTES", "0"}, {"LORVANE_MAX_IMAGE_SIDE", "wide"}});
  ASSERT_TRUE(worker->wait_for_out("failed asset=a1", 30s)) << worker->out() << worker->err();
  // Zero recorded requests shows that not even the caption was sent for the failed asset.
  EXPECT_EQ(m_station.request_count(), 0u);
}

}  // namespace
}  // namespace lorvane::test
