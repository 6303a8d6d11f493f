/*
 * Runs LocalStationProvider against ScriptedStation, a loopback server that answers each target
 * with queued replies (push_reply, used once) or a standing reply (set_default_reply) and records
 * every request. The tests check how the endpoint is normalised, the exact bytes of each POST, how
 * station answers become results, and how transport and station failures become failure texts.
 * provider_error and ordinary_failure capture the text of the two kinds of failure, and
 * reads_as_transient classifies that text the way the worker loop reads it. A PayloadReuse carries
 * the built image payload between calls that share it.
 */
#include "worker/providers/local_station_provider.hpp"

#include <curl/curl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "tests/providers/provider_test_support.hpp"
#include "tests/support/scripted_station.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/net/curl_failure.hpp"
#include "worker/providers/image_payload_reuse.hpp"

namespace lorvane {
namespace {

using test::ordinary_failure;
using test::provider_error;
using test::reads_as_transient;
using test::ScriptedStation;
using test::StationReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// A data URL passes through the payload step unchanged: no image file and no
// payload setting needed.
const std::string k_image = "data:image/png;base64,AAAA";
// Empty settings, so every setting takes its default, for example the 64 KiB caption limit.
const MapSettings k_no_settings{};

// Trailing slashes are stripped, then one exact lowercase "/v1" suffix is dropped, and nothing is
// stripped after that. For example, "/v1///" becomes "/v1" and then "", while "//v1" keeps the
// slash left in front of the removed "/v1", and "/V1" does not match.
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
    EXPECT_EQ(LocalStationProvider(given, k_no_settings).endpoint(), kept) << given;
  }
}

// Each operation posts to the normalised endpoint plus "/v1/<op>". A base ending in "/" therefore
// gives "//v1/caption", and a kept "/V1" gives "/V1/v1/caption".
TEST(LocalStationProvider, RequestTargetsFollowTheNormalisedEndpoint) {
  PayloadReuse payloads;
  ScriptedStation station;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/v1/caption"},
      {"/v1/", "/v1/caption"},
      {"//v1", "//v1/caption"},
      {"/V1", "/V1/v1/caption"},
  };
  for (const auto& [suffix, target] : cases) {
    station.push_reply(target, StationReply::json(R"({"caption": "ok"})"));
    // Clearing before each call leaves requests() holding only this iteration's single request.
    station.clear_requests();

    LocalStationProvider provider(station.base_url() + suffix, k_no_settings);
    EXPECT_EQ(provider.caption(k_image, "normal", payloads), "ok");

    const auto requests = station.requests();
    ASSERT_EQ(requests.size(), 1u) << suffix;
    EXPECT_EQ(requests[0].target, target);
  }
}

// An empty endpoint leaves the bare path "/v1/caption" as the URL. That is refused as invalid, and
// the failure is not transient.
TEST(LocalStationProvider, EmptyEndpointFailsAsUnusableUrl) {
  PayloadReuse payloads;
  LocalStationProvider provider("", k_no_settings);

  const std::string text =
      provider_error([&] { (void)provider.caption(k_image, "normal", payloads); });

  EXPECT_THAT(text, StartsWith("station caption request failed: Invalid URL '/v1/caption'"));
  EXPECT_FALSE(reads_as_transient(text));
}

// One operation under test: its name for messages, a call that runs it, and the exact target and
// JSON body it must send.
struct WireCase {
  std::string op;
  std::function<void(LocalStationProvider&, PayloadReuse&)> call;
  std::string target;
  std::string body;
};

TEST(LocalStationProvider, SendsEachRequestByteForByte) {
  PayloadReuse payloads;
  ScriptedStation station;
  // Standing replies let all four operations run through one station without queuing a reply per
  // call.
  station.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "c"})"));
  station.set_default_reply("/v1/query", StationReply::json(R"({"answer": "a"})"));
  station.set_default_reply("/v1/detect", StationReply::json(R"({"objects": []})"));
  station.set_default_reply("/v1/segment", StationReply::json(R"({"path": ""})"));
  LocalStationProvider provider(station.base_url() + "/v1", k_no_settings);
  const std::vector<WireCase> cases = {
      {"caption", [](auto& p, auto& reuse) { (void)p.caption(k_image, "long", reuse); },
       "/v1/caption",
       R"({"stream": false, "length": "long", "image_url": "data:image/png;base64,AAAA"})"},
      {"detect",
       [](auto& p, auto& reuse) { (void)p.detect(k_image, "caf\xc3\xa9 \xf0\x9f\x98\x80", reuse); },
       "/v1/detect",
       R"({"stream": false, "object": "caf\u00e9 \ud83d\ude00", "image_url": "data:image/png;base64,AAAA"})"},
      {"segment", [](auto& p, auto& reuse) { (void)p.segment(k_image, "say \"hi\"/bye\n", reuse); },
       "/v1/segment",
       R"({"stream": false, "object": "say \"hi\"/bye\n", "image_url": "data:image/png;base64,AAAA"})"},
      {"query",
       [](auto& p, auto& reuse) {
         (void)p.query(k_image, "List the objects.\tOne per line.", reuse);
       },
       "/v1/query",
       R"({"stream": false, "question": "List the objects.\tOne per line.", "image_url": "data:image/png;base64,AAAA"})"},
  };
  for (const auto& c : cases) {
    station.clear_requests();

    c.call(provider, payloads);

    const auto requests = station.requests();
    ASSERT_EQ(requests.size(), 1u) << c.op;
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST") << c.op;
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type"), "application/json") << c.op;
    // A Content-Length matching the body and no Transfer-Encoding mean the body is sent whole, not
    // chunked.
    EXPECT_EQ(request.header("Content-Length"), std::to_string(c.body.size())) << c.op;
    EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt) << c.op;
  }
}

// Nothing listens on that port, so the connect is refused, and that failure reads as transient.
TEST(LocalStationProvider, RefusedConnectionIsTransientRequestFailure) {
  PayloadReuse payloads;
  LocalStationProvider provider("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()),
                                k_no_settings);

  const std::string text =
      provider_error([&] { (void)provider.caption(k_image, "normal", payloads); });

  EXPECT_THAT(text, StartsWith("station caption request failed: "));
  EXPECT_THAT(text, HasSubstr("Failed to establish a new connection"));
  EXPECT_THAT(text, HasSubstr("Connection refused"));
  EXPECT_TRUE(reads_as_transient(text));
}

TEST(LocalStationProvider, StationThatNeverAnswersTimesOut) {
  PayloadReuse payloads;
  ScriptedStation station;
  station.set_default_reply("/v1/detect", StationReply::never_answer());
  net::HttpOptions http;
  // A 200 ms read timeout keeps this test short: the station never answers, so the request ends
  // only when the timeout fires.
  http.read_timeout = std::chrono::milliseconds(200);
  LocalStationProvider provider(station.base_url(), k_no_settings, http);

  const std::string text = provider_error([&] { (void)provider.detect(k_image, "cat", payloads); });

  EXPECT_THAT(text, StartsWith("station detect request failed: "));
  EXPECT_THAT(text, HasSubstr("timed out"));
}

TEST(LocalStationProvider, ConnectionClosedMidResponseIsConnectionError) {
  PayloadReuse payloads;
  ScriptedStation station;
  // The station starts the body and closes the connection before finishing it, which is reported
  // as a connection error rather than as a parse failure.
  station.push_reply("/v1/query", StationReply::close_mid_body(R"({"answer": "cat, dog"})"));
  LocalStationProvider provider(station.base_url(), k_no_settings);

  const std::string text =
      provider_error([&] { (void)provider.query(k_image, "what?", payloads); });

  EXPECT_THAT(text, StartsWith("station query request failed: connection error: "));
}

// Transport failures that loopback tests cannot provoke, as the worker loop
// reads them once the client has put them into its ProviderError.
TEST(LocalStationProvider, TransportFailuresReadAsTransientWhenTheStationMayComeBack) {
  const net::CurlRequestContext context{"https://station.example:8443/v1/caption",
                                        "station.example", "8443", std::chrono::seconds(180),
                                        std::chrono::seconds(180)};
  struct Case {
    CURLcode code;
    bool connected;
    bool transient;
  };
  // Failures to resolve or to reach a host, timeouts, and send or receive errors read as transient
  // whether or not a connection was made. A failed peer verification and a malformed URL do not.
  const std::vector<Case> cases = {
      {CURLE_COULDNT_RESOLVE_HOST, false, true},
      {CURLE_OPERATION_TIMEDOUT, false, true},
      {CURLE_OPERATION_TIMEDOUT, true, true},
      {CURLE_RECV_ERROR, true, true},
      {CURLE_SEND_ERROR, true, true},
      {CURLE_PEER_FAILED_VERIFICATION, false, false},
      {CURLE_URL_MALFORMAT, false, false},
  };
  for (const auto& c : cases) {
    net::CurlFailure failure;
    failure.code = c.code;
    failure.connected = c.connected;
    failure.detail = "detail from libcurl";
    const std::string text =
        "station caption request failed: " + net::describe_curl_failure(failure, context);
    EXPECT_EQ(reads_as_transient(text), c.transient) << text;
  }
}

// An HTTP status of 400 or more gives "failed: <status> <body>", with an invalid UTF-8 byte
// replaced in the text. A 200 JSON reply with status "rejected" or "timeout", or with a non-empty
// error member, gives "error: <report>". The "timeout" case shows that its empty error member does
// not stop the failure. String values in the report appear decoded, with their inner quotes not
// escaped again.
TEST(LocalStationProvider, ReportsStationFailures) {
  PayloadReuse payloads;
  ScriptedStation station;
  LocalStationProvider provider(station.base_url(), k_no_settings);
  struct Case {
    StationReply reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {StationReply::text("queue is full", 503), "station caption failed: 503 queue is full"},
      {StationReply::text("bad \xff byte", 500),
       "station caption failed: 500 bad \xef\xbf\xbd byte"},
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

    EXPECT_EQ(provider_error([&] { (void)provider.caption(k_image, "normal", payloads); }), c.text);
  }
}

// Worked number: the body is 14 + 50000 = 50014 bytes, so the text keeps 4096 bytes and ends " ...
// [45918 more bytes]".
TEST(LocalStationProvider, LongAnswersAreBoundedInFailureTexts) {
  ScriptedStation station;
  LocalStationProvider provider(station.base_url(), k_no_settings);
  PayloadReuse payloads;
  // Error bodies keep their first 4096 bytes and say how much was cut.
  const std::string long_body = "queue is full " + std::string(50000, 'x');
  station.push_reply("/v1/caption", StationReply::text(long_body, 503));
  const std::string failed =
      provider_error([&] { (void)provider.caption(k_image, "normal", payloads); });
  EXPECT_EQ(failed, "station caption failed: 503 " + long_body.substr(0, 4096) + " ... [" +
                        std::to_string(long_body.size() - 4096) + " more bytes]");
  EXPECT_TRUE(reads_as_transient(failed));

  const std::string long_report = R"({"error": ")" + std::string(50000, 'e') + R"("})";
  station.push_reply("/v1/caption", StationReply::json(long_report));
  EXPECT_EQ(provider_error([&] { (void)provider.caption(k_image, "normal", payloads); }),
            "station caption error: " + long_report.substr(0, 4096) + " ... [" +
                std::to_string(long_report.size() - 4096) + " more bytes]");

  // An answer over the limit of the HTTP layer fails the request for good.
  station.push_reply("/v1/caption", StationReply::chunked(R"({"caption": ")" +
                                                          std::string(17 << 20, 'c') + R"("})"));
  const std::string too_large =
      provider_error([&] { (void)provider.caption(k_image, "normal", payloads); });
  EXPECT_THAT(too_large, StartsWith("station caption request failed: Response from 127.0.0.1:"));
  EXPECT_THAT(too_large,
              HasSubstr("is larger than the limit of 16777216 bytes; the transfer was aborted"));
  EXPECT_FALSE(reads_as_transient(too_large));
}

// "Queue Is Full" reads as transient even though it is capitalised differently from "queue is
// full"; a 503 with other words does not. Reported statuses "rejected" and "timeout" are
// transient, while an error member is not.
TEST(LocalStationProvider, ReportedErrorsAreTransientOnlyWhenTheyReadSo) {
  PayloadReuse payloads;
  ScriptedStation station;
  LocalStationProvider provider(station.base_url(), k_no_settings);
  const std::vector<std::pair<StationReply, bool>> cases = {
      {StationReply::text("Queue Is Full", 503), true},
      {StationReply::text("internal error", 503), false},
      {StationReply::json(R"({"status": "rejected"})"), true},
      {StationReply::json(R"({"status": "timeout"})"), true},
      {StationReply::json(R"({"error": "bad image"})"), false},
  };
  for (const auto& [reply, transient] : cases) {
    station.push_reply("/v1/segment", reply);

    const std::string text =
        provider_error([&] { (void)provider.segment(k_image, "cat", payloads); });

    EXPECT_EQ(reads_as_transient(text), transient) << text;
  }
}

// An error member that is empty, false or null is not a failure. A status compared exactly, such
// as "Rejected", is not taken as rejected.
TEST(LocalStationProvider, EmptyErrorAndOtherStatusesDoNotFail) {
  PayloadReuse payloads;
  ScriptedStation station;
  LocalStationProvider provider(station.base_url(), k_no_settings);
  for (const std::string body :
       {R"({"error": "", "caption": "a cat"})", R"({"error": false, "caption": "a cat"})",
        R"({"error": null, "error_code": 0, "caption": "a cat"})",
        R"({"status": "Rejected", "caption": "a cat"})",
        R"({"status": "ok", "caption": "a cat"})"}) {
    station.push_reply("/v1/caption", StationReply::json(body));

    EXPECT_EQ(provider.caption(k_image, "normal", payloads), "a cat") << body;
  }
  // Statuses below 400 go on, whatever their class.
  station.push_reply("/v1/caption", StationReply::json(R"({"caption": "moved"})", 302));
  EXPECT_EQ(provider.caption(k_image, "normal", payloads), "moved");
}

TEST(LocalStationProvider, BodyThatIsNotJsonIsOrdinaryFailure) {
  PayloadReuse payloads;
  ScriptedStation station;
  // A 200 reply that is not JSON throws the decoder's JsonParseError itself.
  station.push_reply("/v1/caption", StationReply::text("<html>busy</html>", 200));
  LocalStationProvider provider(station.base_url(), k_no_settings);

  EXPECT_THAT([&] { (void)provider.caption(k_image, "normal", payloads); },
              ::testing::Throws<JsonParseError>());
}

// Another service on the station's port: the decoder's words come first,
// then the address, the status and the content type of what answered.
TEST(LocalStationProvider, BodyThatIsNotJsonNamesWhatAnswered) {
  PayloadReuse payloads;
  ScriptedStation station;
  StationReply page = StationReply::text("<!DOCTYPE html><html><body>Grafana</body></html>", 200);
  page.content_type = "text/html; charset=utf-8";
  StationReply bare = StationReply::text("OK", 202);
  // With the content type cleared, the message says "no Content-Type" instead of naming one.
  bare.content_type.clear();
  station.push_reply("/v1/detect", page);
  station.push_reply("/v1/detect", bare);
  LocalStationProvider provider(station.base_url(), k_no_settings);
  // The expected decoder message comes from parsing the page's opening alone. The provider then
  // adds the URL, the status and the Content-Type.
  std::string decoder_words;
  try {
    (void)parse_json("<!DOCTYPE html>");
  } catch (const JsonParseError& e) {
    decoder_words = e.what();
  }
  ASSERT_FALSE(decoder_words.empty());
  EXPECT_EQ(ordinary_failure([&] { (void)provider.detect(k_image, "cat", payloads); }),
            decoder_words + " (the station at " + station.base_url() +
                "/v1/detect answered 200 with Content-Type text/html; charset=utf-8, not JSON)");
  EXPECT_THAT(ordinary_failure([&] { (void)provider.detect(k_image, "cat", payloads); }),
              ::testing::EndsWith("/v1/detect answered 202 with no Content-Type, not JSON)"));
}

TEST(LocalStationProvider, CaptionAndAnswerTakeFirstNonEmptyMember) {
  PayloadReuse payloads;
  ScriptedStation station;
  LocalStationProvider provider(station.base_url(), k_no_settings);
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
      {"caption", R"({"caption": "", "note": "caf\u00e9"})",
       R"({"caption": "", "note": "caf\u00e9"})"},
      {"query", R"({"answer": "yes", "text": "t", "caption": "c"})", "yes"},
      {"query", R"({"answer": "", "text": false, "caption": " c "})", "c"},
      {"query", R"({"answer": [], "text": "", "caption": ""})",
       R"({"answer": [], "text": "", "caption": ""})"},
  };
  for (const auto& c : cases) {
    station.push_reply("/v1/" + c.op, StationReply::json(c.response));

    const std::string result = c.op == "caption" ? provider.caption(k_image, "normal", payloads)
                                                 : provider.query(k_image, "what?", payloads);

    EXPECT_EQ(result, c.result) << c.response;
  }
}

// A response that is not an object fails, and so does a chosen member whose value is non-empty but
// not text; the failure names that member.
TEST(LocalStationProvider, CaptionThatIsNotTextIsOrdinaryFailure) {
  PayloadReuse payloads;
  ScriptedStation station;
  LocalStationProvider provider(station.base_url(), k_no_settings);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["a cat"])", "station caption response is not an object"},
      {R"("a cat")", "station caption response is not an object"},
      {R"({"caption": 5})", "station caption response member \"caption\" is not text"},
      {R"({"caption": "", "text": {"a": 1}})",
       "station caption response member \"text\" is not text"},
  };
  for (const auto& [response, text] : cases) {
    station.push_reply("/v1/caption", StationReply::json(response));

    EXPECT_THAT(ordinary_failure([&] { (void)provider.caption(k_image, "normal", payloads); }),
                HasSubstr(text));
  }
}

// Detect and segment do no member lookup: any JSON value, including null or a bare string, comes
// back as parsed.
TEST(LocalStationProvider, DetectAndSegmentReturnResponseUnchanged) {
  PayloadReuse payloads;
  ScriptedStation station;
  LocalStationProvider provider(station.base_url(), k_no_settings);
  for (const std::string response :
       {R"({"objects": [{"x_min": 0.1, "y_min": 0.25, "x_max": 1.0, "y_max": 1}]})",
        R"([1, 2.5, "three"])", R"("just text")", "null", R"({"status": "ok"})"}) {
    station.push_reply("/v1/detect", StationReply::json(response));
    station.push_reply("/v1/segment", StationReply::json(response));

    EXPECT_EQ(provider.detect(k_image, "cat", payloads), parse_json(response));
    EXPECT_EQ(provider.segment(k_image, "cat", payloads), parse_json(response));
  }
}

// An unreadable image file fails while building the payload, before any request goes out.
TEST(LocalStationProvider, PayloadFailureSendsNothing) {
  PayloadReuse payloads;
  ScriptedStation station;
  LocalStationProvider provider(station.base_url(), k_no_settings);

  (void)ordinary_failure(
      [&] { (void)provider.caption("/nonexistent/dir/photo.png", "normal", payloads); });

  EXPECT_EQ(station.request_count(), 0u);
}

// The payload is built from the file with the settings handed to the
// provider, once for the operations that share a PayloadReuse.
TEST(LocalStationProvider, BuildsThePayloadOncePerReuseWithItsOwnSettings) {
  ScriptedStation station;
  station.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "c"})"));
  station.set_default_reply("/v1/detect", StationReply::json(R"({"objects": []})"));
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("station_payload_" + std::to_string(::getpid()) + ".png"))
                               .string();
  std::ofstream(file, std::ios::binary) << "abc";
  MapSettings settings;
  settings.set("LORVANE_RAW_IMAGE_BYTES", "yes");
  LocalStationProvider provider(station.base_url(), settings);
  std::size_t builds = 0;
  PayloadReuse payloads([&](const PayloadKey&) { ++builds; });

  (void)provider.caption(file, "normal", payloads);
  (void)provider.detect(file, "cat", payloads);

  EXPECT_EQ(builds, 1u);
  const auto requests = station.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.json->find("image_url")->as_string(), "data:image/png;base64,YWJj");
  }
  // Changing the settings after construction still affects later calls. The new values lead to a
  // fresh build rather than the stored payload, and the unreadable LORVANE_MAX_IMAGE_SIDE fails
  // that build, so the request count stays at 2.
  settings.set("LORVANE_RAW_IMAGE_BYTES", "0");
  settings.set("LORVANE_MAX_IMAGE_SIDE", "wide");
  EXPECT_THAT(ordinary_failure([&] { (void)provider.caption(file, "normal", payloads); }),
              HasSubstr("LORVANE_MAX_IMAGE_SIDE"));
  EXPECT_EQ(station.request_count(), 2u);
  std::filesystem::remove(file);
}

TEST(LocalStationProvider, ModelVersionIsLorvaneStation) {
  EXPECT_EQ(LocalStationProvider("", k_no_settings).model_version(), "lorvane_station");
}

// A caption is bounded by LORVANE_MAX_CAPTION_BYTES (64 KiB by default): a
// longer one fails for good, saying its size and the limit; a bad value
// fails before anything is sent.
TEST(LocalStationProvider, CaptionLengthIsBounded) {
  // An unset or empty setting means 65536, and "10" lowers the limit to 10. "0" and "-1" remove
  // the limit: a 15 MiB caption passes, since it stays under the 16 MiB HTTP limit.
  PayloadReuse payloads;
  ScriptedStation station;
  struct Case {
    std::optional<std::string> setting;
    std::size_t length;
    std::string failure;  // empty: the caption comes back whole
  };
  const Case cases[] = {
      {std::nullopt, 65536, ""},
      {std::nullopt, 65537,
       "Caption too long: 65537 bytes, more than the limit of 65536 bytes "
       "(LORVANE_MAX_CAPTION_BYTES)"},
      {"", 65537,
       "Caption too long: 65537 bytes, more than the limit of 65536 bytes "
       "(LORVANE_MAX_CAPTION_BYTES)"},
      {"10", 11,
       "Caption too long: 11 bytes, more than the limit of 10 bytes (LORVANE_MAX_CAPTION_BYTES)"},
      {"0", 15 << 20, ""},
      {"-1", 100000, ""},
  };
  for (const auto& c : cases) {
    MapSettings settings;
    if (c.setting) {
      settings.set("LORVANE_MAX_CAPTION_BYTES", *c.setting);
    }
    const std::string caption(c.length, 'w');
    station.push_reply("/v1/caption", StationReply::json(R"({"caption": ")" + caption + R"("})"));
    LocalStationProvider provider(station.base_url(), settings);
    if (c.failure.empty()) {
      EXPECT_EQ(provider.caption(k_image, "normal", payloads), caption) << c.length;
    } else {
      EXPECT_EQ(ordinary_failure([&] { (void)provider.caption(k_image, "normal", payloads); }),
                c.failure);
    }
  }
  station.clear_requests();
  // A setting that does not parse as a number fails before the request, so the station sees
  // nothing.
  MapSettings bad;
  bad.set("LORVANE_MAX_CAPTION_BYTES", "64k");
  LocalStationProvider provider(station.base_url(), bad);
  EXPECT_THAT(ordinary_failure([&] { (void)provider.caption(k_image, "normal", payloads); }),
              HasSubstr("LORVANE_MAX_CAPTION_BYTES"));
  EXPECT_EQ(station.request_count(), 0u);
}

// A redirect is never followed; an answer that is not JSON because it is
// one says so instead of naming only the decoder's complaint.
TEST(LocalStationProvider, RedirectIsNamedAsSuch) {
  PayloadReuse payloads;
  ScriptedStation station;
  station.push_reply("/v1/caption", StationReply::text("", 307).with_header(
                                        "Location", "http://elsewhere:2020/v1/caption"));
  station.push_reply("/v1/caption", StationReply::text("", 301));
  LocalStationProvider provider(station.base_url(), k_no_settings);
  EXPECT_THAT(ordinary_failure([&] { (void)provider.caption(k_image, "normal", payloads); }),
              StartsWith("station caption answered a redirect (307) to "
                         "http://elsewhere:2020/v1/caption, which the "
                         "worker does not follow: "));
  EXPECT_THAT(
      [&] { (void)provider.caption(k_image, "normal", payloads); },
      ThrowsMessage<JsonParseError>(StartsWith("station caption answered a redirect (301) with no "
                                               "Location, which the worker does not follow: ")));
  EXPECT_EQ(station.request_count(), 2u);
}

// A NUL byte in a station's words does not end the failure text there.
TEST(LocalStationProvider, NulInAnErrorKeepsTheRest) {
  PayloadReuse payloads;
  ScriptedStation station;
  station.push_reply("/v1/caption", StationReply::text(std::string("bad\0queue is full", 17), 503));
  station.push_reply("/v1/caption", StationReply::json(R"({"error": "a\u0000b"})"));
  LocalStationProvider provider(station.base_url(), k_no_settings);
  const std::string failed =
      provider_error([&] { (void)provider.caption(k_image, "normal", payloads); });
  EXPECT_EQ(failed, "station caption failed: 503 bad\\x00queue is full");
  EXPECT_TRUE(reads_as_transient(failed));
  EXPECT_EQ(provider_error([&] { (void)provider.caption(k_image, "normal", payloads); }),
            R"(station caption error: {"error": "a\x00b"})");
}

}  // namespace
}  // namespace lorvane
