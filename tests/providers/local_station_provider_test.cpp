#include "worker/providers/local_station_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/providers/provider_test_support.hpp"
#include "tests/support/scripted_station.hpp"
#include "worker/common/json_reader.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;
using test::ScriptedStation;
using test::StationReply;
using test::ordinary_failure;
using test::provider_error;
using test::reads_as_transient;

// A data URL passes through the payload step unchanged: no image file needed.
const std::string k_image = "data:image/png;base64,AAAA";


TEST(LocalStationProvider, NormalisesEndpoint) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:2020", "http://127.0.0.1:2020"},
      {"http://127.0.0.1:2020/", "http://127.0.0.1:2020"},
      {"http://127.0.0.1:2020/v1", "http://127.0.0.1:2020"},
      {"http://127.0.0.1:2020/v1/", "http://127.0.0.1:2020"},
      {"http://127.0.0.1:2020/v1///", "http://127.0.0.1:2020"},
      {"http://127.0.0.1:2020//v1", "http://127.0.0.1:2020/"},
      {"http://127.0.0.1:2020/v1/v1", "http://127.0.0.1:2020/v1"},
      {"http://127.0.0.1:2020/V1", "http://127.0.0.1:2020/V1"},
      {"http://host/base/v1/", "http://host/base"},
      {"", ""},
      {"///", ""},
  };
  for (const auto& [given, kept] : cases) {
    EXPECT_EQ(LocalStationProvider(given).endpoint(), kept) << given;
  }
}

TEST(LocalStationProvider, RequestTargetsFollowTheNormalisedEndpoint) {
  ScriptedStation station;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/v1/caption"},
      {"/v1/", "/v1/caption"},
      {"//v1", "//v1/caption"},
      {"/V1", "/V1/v1/caption"},
  };
  for (const auto& [suffix, target] : cases) {
    station.push_reply(target, StationReply::json(R"({"caption": "ok"})"));
    station.clear_requests();

    EXPECT_EQ(LocalStationProvider(station.base_url() + suffix).caption(k_image, "normal"), "ok");

    const auto requests = station.requests();
    ASSERT_EQ(requests.size(), 1u) << suffix;
    EXPECT_EQ(requests[0].target, target);
  }
}

TEST(LocalStationProvider, EmptyEndpointFailsAsUnusableUrl) {
  LocalStationProvider provider("");

  const std::string text = provider_error([&] { (void)provider.caption(k_image, "normal"); });

  EXPECT_THAT(text, StartsWith("station caption request failed: Invalid URL '/v1/caption'"));
  EXPECT_FALSE(reads_as_transient(text));
}

struct WireCase {
  std::string op;
  std::function<void(LocalStationProvider&)> call;
  std::string target;
  std::string body;
};

TEST(LocalStationProvider, SendsEachRequestByteForByte) {
  ScriptedStation station;
  station.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "c"})"));
  station.set_default_reply("/v1/query", StationReply::json(R"({"answer": "a"})"));
  station.set_default_reply("/v1/detect", StationReply::json(R"({"objects": []})"));
  station.set_default_reply("/v1/segment", StationReply::json(R"({"path": ""})"));
  LocalStationProvider provider(station.base_url() + "/v1");
  const std::vector<WireCase> cases = {
      {"caption", [](auto& p) { (void)p.caption(k_image, "long"); }, "/v1/caption",
       R"({"stream": false, "length": "long", "image_url": "data:image/png;base64,AAAA"})"},
      {"detect", [](auto& p) { (void)p.detect(k_image, "caf\xc3\xa9 \xf0\x9f\x98\x80"); },
       "/v1/detect",
       R"({"stream": false, "object": "caf\u00e9 \ud83d\ude00", "image_url": "data:image/png;base64,AAAA"})"},
      {"segment", [](auto& p) { (void)p.segment(k_image, "say \"hi\"/bye\n"); }, "/v1/segment",
       R"({"stream": false, "object": "say \"hi\"/bye\n", "image_url": "data:image/png;base64,AAAA"})"},
      {"query", [](auto& p) { (void)p.query(k_image, "List the objects.\tOne per line."); },
       "/v1/query",
       R"({"stream": false, "question": "List the objects.\tOne per line.", "image_url": "data:image/png;base64,AAAA"})"},
  };
  for (const auto& c : cases) {
    station.clear_requests();

    c.call(provider);

    const auto requests = station.requests();
    ASSERT_EQ(requests.size(), 1u) << c.op;
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST") << c.op;
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type"), "application/json") << c.op;
    EXPECT_EQ(request.header("Content-Length"), std::to_string(c.body.size())) << c.op;
    EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt) << c.op;
  }
}

TEST(LocalStationProvider, RefusedConnectionIsTransientRequestFailure) {
  LocalStationProvider provider("http://127.0.0.1:" +
                                std::to_string(test::closed_loopback_port()));

  const std::string text = provider_error([&] { (void)provider.caption(k_image, "normal"); });

  EXPECT_THAT(text, StartsWith("station caption request failed: "));
  EXPECT_THAT(text, HasSubstr("Failed to establish a new connection"));
  EXPECT_THAT(text, HasSubstr("Connection refused"));
  EXPECT_TRUE(reads_as_transient(text));
}

TEST(LocalStationProvider, StationThatNeverAnswersTimesOut) {
  ScriptedStation station;
  station.set_default_reply("/v1/detect", StationReply::never_answer());
  HttpOptions http;
  http.read_timeout = std::chrono::milliseconds(200);
  LocalStationProvider provider(station.base_url(), http);

  const std::string text = provider_error([&] { (void)provider.detect(k_image, "cat"); });

  EXPECT_THAT(text, StartsWith("station detect request failed: "));
  EXPECT_THAT(text, HasSubstr("timed out"));
}

TEST(LocalStationProvider, ConnectionClosedMidResponseIsConnectionError) {
  ScriptedStation station;
  station.push_reply("/v1/query", StationReply::close_mid_body(R"({"answer": "cat, dog"})"));
  LocalStationProvider provider(station.base_url());

  const std::string text = provider_error([&] { (void)provider.query(k_image, "what?"); });

  EXPECT_THAT(text, StartsWith("station query request failed: connection error: "));
}

TEST(LocalStationProvider, ReportsStationFailures) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url());
  struct Case {
    StationReply reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {StationReply::text("queue is full", 503), "station caption failed: 503 queue is full"},
      {StationReply::text("bad \xff byte", 500), "station caption failed: 500 bad \xef\xbf\xbd byte"},
      {StationReply::json(R"({"detail": "Not Found"})", 404),
       R"(station caption failed: 404 {"detail": "Not Found"})"},
      {StationReply::json(R"({"status": "rejected", "reason": "busy"})"),
       R"(station caption error: {"status": "rejected", "reason": "busy"})"},
      {StationReply::json(R"({"status": "timeout", "error": ""})"),
       R"(station caption error: {"status": "timeout", "error": ""})"},
      {StationReply::json(R"({"error": "model \"lorvane\" failed: caf\u00e9", "n": 1.5})"),
       "station caption error: {\"error\": \"model \"lorvane\" failed: caf\xc3\xa9\", \"n\": 1.5}"},
      {StationReply::json(R"({"error": ["oom"], "caption": "x"})"),
       R"(station caption error: {"error": ["oom"], "caption": "x"})"},
  };
  for (const auto& c : cases) {
    station.push_reply("/v1/caption", c.reply);

    EXPECT_EQ(provider_error([&] { (void)provider.caption(k_image, "normal"); }), c.text);
  }
}

TEST(LocalStationProvider, LongAnswersAreBoundedInFailureTexts) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url());
  // Error bodies keep their first 4096 bytes and say how much was cut.
  const std::string long_body = "queue is full " + std::string(50000, 'x');
  station.push_reply("/v1/caption", StationReply::text(long_body, 503));
  const std::string failed = provider_error([&] { (void)provider.caption(k_image, "normal"); });
  EXPECT_EQ(failed, "station caption failed: 503 " + long_body.substr(0, 4096) + " ... [" +
                        std::to_string(long_body.size() - 4096) + " more bytes]");
  EXPECT_TRUE(reads_as_transient(failed));

  const std::string long_report = R"({"error": ")" + std::string(50000, 'e') + R"("})";
  station.push_reply("/v1/caption", StationReply::json(long_report));
  EXPECT_EQ(provider_error([&] { (void)provider.caption(k_image, "normal"); }),
            "station caption error: " + long_report.substr(0, 4096) + " ... [" +
                std::to_string(long_report.size() - 4096) + " more bytes]");

  // An answer over the limit of the HTTP layer fails the request for good.
  station.push_reply("/v1/caption", StationReply::chunked(R"({"caption": ")" + std::string(17 << 20, 'c') + R"("})"));
  const std::string too_large = provider_error([&] { (void)provider.caption(k_image, "normal"); });
  EXPECT_THAT(too_large, StartsWith("station caption request failed: Response from 127.0.0.1:"));
  EXPECT_THAT(too_large, HasSubstr("is larger than the limit of 16777216 bytes; the transfer was aborted"));
  EXPECT_FALSE(reads_as_transient(too_large));
}

TEST(LocalStationProvider, ReportedErrorsAreTransientOnlyWhenTheyReadSo) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url());
  const std::vector<std::pair<StationReply, bool>> cases = {
      {StationReply::text("Queue Is Full", 503), true},
      {StationReply::text("internal error", 503), false},
      {StationReply::json(R"({"status": "rejected"})"), true},
      {StationReply::json(R"({"status": "timeout"})"), true},
      {StationReply::json(R"({"error": "bad image"})"), false},
  };
  for (const auto& [reply, transient] : cases) {
    station.push_reply("/v1/segment", reply);

    const std::string text = provider_error([&] { (void)provider.segment(k_image, "cat"); });

    EXPECT_EQ(reads_as_transient(text), transient) << text;
  }
}

TEST(LocalStationProvider, EmptyErrorAndOtherStatusesDoNotFail) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url());
  for (const std::string body :
       {R"({"error": "", "caption": "a cat"})", R"({"error": false, "caption": "a cat"})",
        R"({"error": null, "error_code": 0, "caption": "a cat"})",
        R"({"status": "Rejected", "caption": "a cat"})", R"({"status": "ok", "caption": "a cat"})"}) {
    station.push_reply("/v1/caption", StationReply::json(body));

    EXPECT_EQ(provider.caption(k_image, "normal"), "a cat") << body;
  }
  // Statuses below 400 go on, whatever their class.
  station.push_reply("/v1/caption", StationReply::json(R"({"caption": "moved"})", 302));
  EXPECT_EQ(provider.caption(k_image, "normal"), "moved");
}

TEST(LocalStationProvider, BodyThatIsNotJsonIsOrdinaryFailure) {
  ScriptedStation station;
  station.push_reply("/v1/caption", StationReply::text("<html>busy</html>", 200));
  LocalStationProvider provider(station.base_url());

  EXPECT_THAT([&] { (void)provider.caption(k_image, "normal"); },
              ::testing::Throws<JsonParseError>());
}

TEST(LocalStationProvider, CaptionAndAnswerTakeFirstNonEmptyMember) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url());
  struct Case {
    std::string op;
    std::string response;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"caption", R"({"caption": "  a cat on a mat \n"})", "a cat on a mat"},
      {"caption", R"({"caption": "", "text": " from text "})", "from text"},
      {"caption", R"({"caption": null, "text": "t", "answer": "a"})", "t"},
      {"caption", R"({"caption": "caf\u00e9"})", "caf\xc3\xa9"},
      // The member is chosen before trimming: white space alone wins and
      // leaves nothing, so the whole response is the result.
      {"caption", R"({"caption": "   ", "text": "a sentence"})",
       R"({"caption": "   ", "text": "a sentence"})"},
      {"caption", R"({"caption": "", "text": 0, "answer": "a"})",
       R"({"caption": "", "text": 0, "answer": "a"})"},
      {"caption", R"({})", R"({})"},
      {"caption", R"({"caption": "", "note": "caf\u00e9"})", R"({"caption": "", "note": "caf\u00e9"})"},
      {"query", R"({"answer": "yes", "text": "t", "caption": "c"})", "yes"},
      {"query", R"({"answer": "", "text": false, "caption": " c "})", "c"},
      {"query", R"({"answer": [], "text": "", "caption": ""})",
       R"({"answer": [], "text": "", "caption": ""})"},
  };
  for (const auto& c : cases) {
    station.push_reply("/v1/" + c.op, StationReply::json(c.response));

    const std::string result = c.op == "caption" ? provider.caption(k_image, "normal")
                                                 : provider.query(k_image, "what?");

    EXPECT_EQ(result, c.result) << c.response;
  }
}

TEST(LocalStationProvider, CaptionThatIsNotTextIsOrdinaryFailure) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["a cat"])", "station caption response is not an object"},
      {R"("a cat")", "station caption response is not an object"},
      {R"({"caption": 5})", "station caption response member \"caption\" is not text"},
      {R"({"caption": "", "text": {"a": 1}})", "station caption response member \"text\" is not text"},
  };
  for (const auto& [response, text] : cases) {
    station.push_reply("/v1/caption", StationReply::json(response));

    EXPECT_THAT(ordinary_failure([&] { (void)provider.caption(k_image, "normal"); }),
                HasSubstr(text));
  }
}

TEST(LocalStationProvider, DetectAndSegmentReturnResponseUnchanged) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url());
  for (const std::string response :
       {R"({"objects": [{"x_min": 0.1, "y_min": 0.25, "x_max": 1.0, "y_max": 1}]})",
        R"([1, 2.5, "three"])", R"("just text")", "null", R"({"status": "ok"})"}) {
    station.push_reply("/v1/detect", StationReply::json(response));
    station.push_reply("/v1/segment", StationReply::json(response));

    EXPECT_EQ(provider.detect(k_image, "cat"), parse_json(response));
    EXPECT_EQ(provider.segment(k_image, "cat"), parse_json(response));
  }
}

TEST(LocalStationProvider, PayloadFailureSendsNothing) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url());

  (void)ordinary_failure([&] { (void)provider.caption("/nonexistent/dir/photo.png", "normal"); });

  EXPECT_EQ(station.request_count(), 0u);
}

TEST(LocalStationProvider, ModelVersionIsLorvaneStation) {
  EXPECT_EQ(LocalStationProvider("").model_version(), "lorvane_station");
}

}  // namespace
}  // namespace lorvane
