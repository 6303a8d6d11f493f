/*
 * Drives HuggingFaceProvider against a ScriptedStation, a scripted local endpoint whose replies
 * are queued per path. It checks both the request the provider sends and how each reply becomes a
 * caption or an error. Only caption talks to the network; detect, segment and query refuse at
 * once. Failures come in three shapes: ProviderError for a status or transport failure,
 * JsonParseError for a body that cannot be read as an answer, and an ordinary failure for file and
 * limit problems found before sending. The token is masked in errors and captions alike, and error
 * bodies are cut to a bounded excerpt.
 */
#include "worker/providers/huggingface_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/providers/provider_test_support.hpp"
#include "tests/support/scripted_station.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/providers/image_payload_reuse.hpp"

namespace lorvane {
namespace {

using test::ordinary_failure;
using test::provider_error;
using test::ScriptedStation;
using test::StationReply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// The token is distinctive so that errors can be searched for it. k_settings is empty, so the
// limits take their defaults.
const std::string k_token = "hf_SeCrEtToKeN123";
const std::string k_path = "/models/captioner";
const MapSettings k_settings;

// An image file with bytes that no text or JSON step would leave alone.
class ImageFile {
 public:
  // mkdtemp fills the trailing XXXXXX in place, which needs the writable buffer of pattern. A
  // constructor cannot use ASSERT, so it throws instead.
  ImageFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hf-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temp directory");
    }
    m_dir = pattern;
    // The length 24 is given because the literal holds NUL bytes, at which the const char*
    // constructor would stop. The body the station receives must match all 24 bytes.
    m_bytes = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\r\n\x1a\n{\"a\": 1}", 24);
    std::ofstream(path(), std::ios::binary) << m_bytes;
  }
  // Copying is deleted so that no two objects remove the same directory.
  ~ImageFile() { std::filesystem::remove_all(m_dir); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  [[nodiscard]] std::string path() const { return (m_dir / "photo.jpg").string(); }
  [[nodiscard]] const std::string& bytes() const { return m_bytes; }

 private:
  std::filesystem::path m_dir;
  std::string m_bytes;
};

// One reply is queued for the path with its trailing slash, which the request must keep, and the
// caption comes back trimmed of its surrounding spaces. The body must equal the file's bytes
// exactly, sent with a Content-Length of 24 and with neither a Content-Type nor chunked encoding.
TEST(HuggingFaceProvider, SendsFileBytesWithBearerTokenAndNoContentType) {
  PayloadReuse payloads;
  ScriptedStation station;
  station.push_reply(k_path + "/", StationReply::json(R"([{"generated_text": " a dog "}])"));
  const ImageFile image;
  HuggingFaceProvider provider(station.url(k_path + "/"), k_token, k_settings);

  EXPECT_EQ(provider.caption(image.path(), "long", payloads), "a dog");

  const auto requests = station.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, k_path + "/");
  EXPECT_EQ(request.body, image.bytes());
  EXPECT_EQ(request.header("Authorization"), "Bearer " + k_token);
  EXPECT_EQ(request.header_count("Content-Type"), 0u);
  EXPECT_EQ(request.header("Content-Length"), std::to_string(image.bytes().size()));
  EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt);
}

TEST(HuggingFaceProvider, PicksCaptionFromResponse) {
  PayloadReuse payloads;
  ScriptedStation station;
  const ImageFile image;
  HuggingFaceProvider provider(station.url(k_path), k_token, k_settings);
  // Members are tried in the order caption, generated_text, text, answer. In these cases null,
  // false, an empty string and an empty array are passed over, while a number or a non-empty array
  // is returned as its JSON text as written. When nothing fits, the whole response text becomes
  // the caption. In an array only the first element's generated_text or text counts, and a
  // top-level string is trimmed unless it is blank.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"caption": " a cat ", "generated_text": "g"})", "a cat"},
      {R"({"caption": "", "generated_text": "g", "text": "t"})", "g"},
      {R"({"caption": null, "generated_text": [], "text": "t"})", "t"},
      {R"({"text": false, "answer": "an answer"})", "an answer"},
      {R"({"answer": 0.5})", "0.5"},
      {R"({"caption": ["x", 1]})", R"(["x", 1])"},
      {R"({"caption": "caf\u00e9"})", "caf\xc3\xa9"},
      // The member is chosen before trimming, so white space alone gives
      // the response's JSON text.
      {R"({"generated_text": "   ", "text": "t"})", R"({"generated_text": "   ", "text": "t"})"},
      {R"({"label": "x"})", R"({"label": "x"})"},
      {R"([{"generated_text": " a cat \n"}, {"generated_text": "second"}])", "a cat"},
      {R"([{"generated_text": "", "text": "t"}])", "t"},
      {R"([{"caption": "c"}])", R"([{"caption": "c"}])"},
      {R"(["first", "second"])", R"(["first", "second"])"},
      {R"([])", R"([])"},
      {R"("  bare text  ")", "bare text"},
      {R"("   ")", R"("   ")"},
      {R"(42)", "42"},
      {R"(1.0)", "1.0"},
      {R"(true)", "true"},
      {R"(null)", "null"},
  };
  // Each pass queues one reply and spends it, so the same provider serves every case.
  for (const auto& [response, caption] : cases) {
    station.push_reply(k_path, StationReply::json(response));

    EXPECT_EQ(provider.caption(image.path(), "normal", payloads), caption) << response;
  }
}

// Replies are served in the order queued, so the first call sees the 503 and the second the 400.
// Each message carries the status and the body as sent.
TEST(HuggingFaceProvider, ErrorStatusIsProviderErrorWithBody) {
  PayloadReuse payloads;
  ScriptedStation station;
  station.push_reply(k_path, StationReply::text("Service Unavailable", 503));
  station.push_reply(k_path, StationReply::json(R"({"error": "Model is rejected"})", 400));
  const ImageFile image;
  HuggingFaceProvider provider(station.url(k_path), k_token, k_settings);

  EXPECT_THAT([&] { (void)provider.caption(image.path(), "normal", payloads); },
              ThrowsMessage<ProviderError>("hf failed: 503 Service Unavailable"));
  EXPECT_THAT([&] { (void)provider.caption(image.path(), "normal", payloads); },
              ThrowsMessage<ProviderError>(R"(hf failed: 400 {"error": "Model is rejected"})"));
}

// A 200 whose body is not JSON throws JsonParseError rather than ProviderError.
TEST(HuggingFaceProvider, BodyThatIsNotJsonIsDecoderFailure) {
  PayloadReuse payloads;
  ScriptedStation station;
  station.push_reply(k_path, StationReply::text("<html>ok</html>", 200));
  const ImageFile image;
  HuggingFaceProvider provider(station.url(k_path), k_token, k_settings);

  EXPECT_THAT([&] { (void)provider.caption(image.path(), "normal", payloads); },
              ::testing::Throws<JsonParseError>());
}

// Worded and classified as the station's: an endpoint that refuses, times
// out or breaks the exchange is a passing failure; an unusable URL is not.
TEST(HuggingFaceProvider, TransportFailuresReadAsTheStationsAndCarryNoToken) {
  PayloadReuse payloads;
  const ImageFile image;
  ScriptedStation station;
  // The default reply answers every request to /slow, while the pushed one for /closed serves
  // once. The 200 ms read timeout keeps the slow case short.
  station.set_default_reply("/slow", StationReply::never_answer());
  station.push_reply("/closed", StationReply::close_without_answer());
  net::HttpOptions http;
  http.read_timeout = std::chrono::milliseconds(200);
  struct Case {
    std::string url;
    std::string phrase;
    bool transient;
  };
  // A loopback port with no listener refuses the connection, /slow never answers, /closed hangs
  // up, and an empty URL cannot be sent at all. Only the last is not transient.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/m",
       "Connection refused", true},
      {station.url("/slow"), "timed out", true},
      {station.url("/closed"), "connection error", true},
      {"", "Invalid URL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    HuggingFaceProvider provider(c.url, k_token, k_settings, http);

    const std::string text =
        provider_error([&] { (void)provider.caption(image.path(), "normal", payloads); });

    // Transport failures carry the prefix "hf request failed", unlike the "hf failed" of a status
    // answer.
    EXPECT_THAT(text, StartsWith("hf request failed: "));
    EXPECT_THAT(text, HasSubstr(c.phrase));
    EXPECT_EQ(test::reads_as_transient(text), c.transient);
    EXPECT_THAT(text, Not(HasSubstr(k_token)));
  }
}

TEST(HuggingFaceProvider, UnreadableFileSendsNothing) {
  PayloadReuse payloads;
  ScriptedStation station;
  HuggingFaceProvider provider(station.url(k_path), k_token, k_settings);

  // A missing path gives errno 2 and a directory errno 21, each with the path quoted, and neither
  // reaches the station.
  const std::string folder = ::testing::TempDir();
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/photo.jpg", "[Errno 2] No such file or directory: '/nonexistent/photo.jpg'"},
      {folder, "[Errno 21] Is a directory: '" + folder + "'"},
  };
  for (const auto& [path, message] : cases) {
    const std::string text =
        ordinary_failure([&] { (void)provider.caption(path, "normal", payloads); });

    EXPECT_EQ(text, message);
  }
  EXPECT_EQ(station.request_count(), 0u);
}

TEST(HuggingFaceProvider, FileOverTheLimitOrNotRegularSendsNothing) {
  ScriptedStation station;
  const ImageFile image;
  MapSettings settings;
  // The limit is one byte under the 24-byte file, so the size alone refuses it. /dev/zero is
  // refused as not regular rather than read without end.
  settings.set("LORVANE_MAX_FILE_BYTES", std::to_string(image.bytes().size() - 1));
  HuggingFaceProvider provider(station.url(k_path), k_token, settings);
  PayloadReuse payloads;
  EXPECT_THAT(
      ordinary_failure([&] { (void)provider.caption(image.path(), "normal", payloads); }),
      HasSubstr("more than the limit of " + std::to_string(image.bytes().size() - 1) + " bytes"));
  EXPECT_THAT(ordinary_failure([&] { (void)provider.caption("/dev/zero", "normal", payloads); }),
              HasSubstr("Not a regular file: '/dev/zero'"));
  EXPECT_EQ(station.request_count(), 0u);
}

TEST(HuggingFaceProvider, LongAnswersAreBounded) {
  ScriptedStation station;
  HuggingFaceProvider provider(station.url(k_path), k_token, k_settings);
  PayloadReuse payloads;
  const ImageFile image;
  std::string body;
  // The body is about 50000 bytes of repeated token. The message keeps a prefix with every token
  // replaced by [token], adds a count of the bytes left out, and stays under 4200 characters; not
  // even the token's first four characters survive.
  while (body.size() < 50000) {
    body += "no: " + k_token + " ";
  }
  station.push_reply(k_path, StationReply::text(body, 500));
  const std::string failed =
      provider_error([&] { (void)provider.caption(image.path(), "normal", payloads); });
  EXPECT_THAT(failed, StartsWith("hf failed: 500 no: [token] no: [token]"));
  EXPECT_THAT(failed, HasSubstr(" more bytes]"));
  EXPECT_LT(failed.size(), 4200u);
  EXPECT_THAT(failed, Not(HasSubstr(k_token.substr(0, 4))));

  // 17 << 20 is 17825792 bytes sent chunked, past the 16777216-byte (16 << 20) response limit, so
  // it fails as a transport error naming the peer.
  station.push_reply(k_path, StationReply::chunked(std::string(17 << 20, ' ')));
  const std::string too_large =
      provider_error([&] { (void)provider.caption(image.path(), "normal", payloads); });
  EXPECT_THAT(too_large, StartsWith("hf request failed: Response from 127.0.0.1:"));
  EXPECT_THAT(too_large, HasSubstr("is larger than the limit of 16777216 bytes"));
}

// The token in each form an endpoint may echo it in, placed so that the
// error text's cut falls at every offset inside it and around it: the mask
// comes first, so no piece of any form is left before the cut.
TEST(HuggingFaceProvider, TokenEchoedInAnyFormIsMaskedWhereverTheCutFalls) {
  ScriptedStation station;
  const std::string token = "hf_Se/CrEt ToKeN123";
  HuggingFaceProvider provider(station.url(k_path), token, k_settings);
  PayloadReuse payloads;
  const ImageFile image;
  // The raw token, its JSON form with an escaped slash, its percent-encoded form, and its form
  // with + for the space.
  const std::string forms[] = {token, "hf_Se\\/CrEt ToKeN123", "hf_Se%2FCrEt%20ToKeN123",
                               "hf_Se/CrEt+ToKeN123"};
  const std::string prefix = "hf failed: 500 ";
  for (const std::string& form : forms) {
    // The form starts at lead, and with the body cut after k_error_body_excerpt_bytes the cut
    // falls form.size() + 1 - cut_inside bytes into the form. cut_inside 0 keeps the whole form
    // plus one dot, and form.size() + 1 cuts just before it, so every offset between is tried.
    for (std::size_t cut_inside = 0; cut_inside <= form.size() + 1; ++cut_inside) {
      const std::size_t lead = net::k_error_body_excerpt_bytes - form.size() + cut_inside - 1;
      station.push_reply(
          k_path, StationReply::text(std::string(lead, '.') + form + std::string(100, '.'), 500));

      const std::string failed =
          provider_error([&] { (void)provider.caption(image.path(), "normal", payloads); });

      // ASSERT stops at the first leak instead of flooding the output. "hf_S" is the start shared
      // by every form.
      ASSERT_THAT(failed, Not(HasSubstr("hf_S"))) << form << " cut " << cut_inside;
    }
  }
  // An answer that is not an error is masked too, in every form.
  for (const std::string& form : forms) {
    // A token inside generated_text is replaced by [token] in the returned caption, for each form.
    station.push_reply(k_path,
                       StationReply::json(R"({"generated_text": "key )" + form + R"( echoed"})"));
    EXPECT_EQ(provider.caption(image.path(), "normal", payloads), "key [token] echoed") << form;
  }
}

// The caption bound holds for the hosted endpoint too, read before the file;
// a redirect says so, with the token masked in its location.
TEST(HuggingFaceProvider, CaptionBoundAndRedirectSayWhatHappened) {
  ScriptedStation station;
  PayloadReuse payloads;
  const ImageFile image;
  MapSettings settings;
  // The bound is 16 bytes. "sixteen bytes ok" is exactly 16 and passes, while the next answer has
  // 17 and fails with both counts named.
  settings.set("LORVANE_MAX_CAPTION_BYTES", "16");
  HuggingFaceProvider provider(station.url(k_path), k_token, settings);
  station.push_reply(k_path, StationReply::json(R"({"generated_text": "sixteen bytes ok"})"));
  EXPECT_EQ(provider.caption(image.path(), "normal", payloads), "sixteen bytes ok");
  station.push_reply(k_path, StationReply::json(R"({"generated_text": "seventeen bytes!!"})"));
  EXPECT_EQ(
      ordinary_failure([&] { (void)provider.caption(image.path(), "normal", payloads); }),
      "Caption too long: 17 bytes, more than the limit of 16 bytes (LORVANE_MAX_CAPTION_BYTES)");

  // A 307 with an empty body is not followed. It throws JsonParseError, whose text names the
  // status and the masked location.
  station.push_reply(k_path, StationReply::text("", 307).with_header(
                                 "Location", "https://new.example/m?t=" + k_token));
  EXPECT_THAT([&] { (void)provider.caption(image.path(), "normal", payloads); },
              ThrowsMessage<JsonParseError>(
                  StartsWith("hf answered a redirect (307) to https://new.example/m?t=[token], "
                             "which the worker does not follow: ")));

  // The setting changes after construction and the provider sees the change, so the bound is read
  // on each call. An unreadable value fails before any request, as the cleared count shows.
  settings.set("LORVANE_MAX_CAPTION_BYTES", "many");
  station.clear_requests();
  EXPECT_THAT(ordinary_failure([&] { (void)provider.caption(image.path(), "normal", payloads); }),
              HasSubstr("LORVANE_MAX_CAPTION_BYTES"));
  EXPECT_EQ(station.request_count(), 0u);
}

TEST(HuggingFaceProvider, OtherOperationsFailWithoutSending) {
  PayloadReuse payloads;
  ScriptedStation station;
  HuggingFaceProvider provider(station.url(k_path), k_token, k_settings);
  // No such file: the operations must not even look at it.
  const std::string missing = "/nonexistent/photo.jpg";

  // The path does not exist, so a message about the operation rather than the file shows the file
  // was never opened.
  EXPECT_THAT([&] { (void)provider.detect(missing, "cat", payloads); },
              ThrowsMessage<ProviderError>(
                  "detect is not supported for the huggingface provider in this worker"));
  EXPECT_THAT([&] { (void)provider.segment(missing, "cat", payloads); },
              ThrowsMessage<ProviderError>(
                  "segment is not supported for the huggingface provider in this worker"));
  EXPECT_THAT([&] { (void)provider.query(missing, "what?", payloads); },
              ThrowsMessage<ProviderError>(
                  "query is not supported for the huggingface provider in this worker"));
  EXPECT_EQ(station.request_count(), 0u);
}

TEST(HuggingFaceProvider, ModelVersionIsHuggingfaceEndpoint) {
  // An empty URL and token still give the fixed version name, so it depends on neither.
  EXPECT_EQ(HuggingFaceProvider("", "", k_settings).model_version(), "huggingface_endpoint");
}

}  // namespace
}  // namespace lorvane
