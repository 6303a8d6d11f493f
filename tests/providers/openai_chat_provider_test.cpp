/*
 * Exercises the chat-completions captioning provider against a scripted local HTTP station that
 * records each request and plays back queued or default replies. Each test builds a provider
 * through chat_at or a hand-made config, calls caption, query, detect or segment with a fresh
 * PayloadReuse, and then checks the returned text or the recorded requests. Failure tests catch
 * ProviderError, judge it with is_transient, is_timeout, says_unavailable and retry_after_seconds,
 * and read its message for server, status and answer excerpt. Direct checks of without_reasoning,
 * chat_answer_text and retry_after_seconds pin down the parsing rules the provider's answers
 * depend on.
 */
#include "worker/providers/openai_chat_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/providers/provider_test_support.hpp"
#include "tests/support/scripted_station.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/providers/chat_answer.hpp"
#include "worker/providers/failure_kinds.hpp"
#include "worker/providers/image_jpeg_writer.hpp"
#include "worker/providers/image_payload.hpp"
#include "worker/providers/image_payload_reuse.hpp"
#include "worker/providers/retry_after.hpp"

namespace lorvane {
namespace {

using test::provider_error;
using test::ScriptedStation;
using test::StationReply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Expected request target; chat_at gives a base URL ending in a slash, and the first test shows
// the join still yields this single-slash path.
const std::string k_completions = "/v1/chat/completions";
// Holds a slash and a plus sign, so the redaction test can also probe its JSON-escaped form.
const std::string k_token = "sk-Chat/SeCrEt+t0ken";
// Image argument for tests where the picture itself does not matter.
const std::string k_image = "data:image/png;base64,AAAA";
// Shared by every provider and by make_image_payload, so the expected data URL is built with the
// same settings the provider uses.
const MapSettings k_settings;

// Wraps content in a minimal reply with a single choice, the shape the provider reads as
// choices[0].message.content.
std::string completion(const std::string& content) {
  return to_json_text(JsonValue::object(
      {{"id", "c1"},
       {"choices",
        JsonValue::array({JsonValue::object(
            {{"index", 0},
             {"message", JsonValue::object({{"role", "assistant"}, {"content", content}})},
             {"finish_reason", "stop"}})})}}));
}

// Points the provider at the station's /v1/ prefix; max_tokens 300 is what the first test expects
// echoed in the body, and http lets a test shorten the read timeout.
OpenAiChatProvider chat_at(const ScriptedStation& station, const std::string& token = "",
                           net::HttpOptions http = {}) {
  OpenAiChatConfig config;
  config.base_url = station.url("/v1/");
  config.model = "llava:7b";
  config.token = token;
  config.max_tokens = 300;
  return OpenAiChatProvider(config, k_settings, http);
}

// A 640 x 480 JPEG in a directory of its own.
class PhotoFile {
 public:
  // mkdtemp replaces the XXXXXX suffix in place and fails with nullptr, which throws here so
  // nothing is written into the shared temp directory; the image is then encoded row by row
  // through JpegWriter.
  PhotoFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "chat-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temp directory");
    }
    m_dir = pattern;
    JpegWriter writer(ImageSize{640, 480}, 90, 3);
    // One row of interleaved 3-byte pixels: 640 * 3 = 1920 bytes, reused for every row.
    std::vector<std::uint8_t> row(640 * 3);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        // Left half bright and right half dark in the first channel, second channel cycling with
        // y, so the picture is not flat.
        row[x * 3] = static_cast<std::uint8_t>(x < 320 ? 220 : 20);
        row[x * 3 + 1] = static_cast<std::uint8_t>(y % 256);
        row[x * 3 + 2] = 90;
      }
      writer.add_row(row.data());
    }
    // finish yields the encoded bytes, written as photo.jpg inside the private directory.
    std::ofstream(path(), std::ios::binary) << writer.finish();
  }
  // Removes the directory and the photo with it; copying is deleted so two objects never remove
  // the same directory.
  ~PhotoFile() { std::filesystem::remove_all(m_dir); }
  PhotoFile(const PhotoFile&) = delete;
  PhotoFile& operator=(const PhotoFile&) = delete;
  [[nodiscard]] std::string path() const { return (m_dir / "photo.jpg").string(); }

 private:
  std::filesystem::path m_dir;
};

// Caption and query must both send one user message whose content is a text part followed by an
// image_url part, plus model, max_tokens and stream false.
TEST(OpenAiChatProvider, CaptionRequestHasTheChatShapeWithThePayloadAsDataUrl) {
  const PhotoFile photo;
  ScriptedStation station;
  station.set_default_reply(k_completions,
                            StationReply::json(completion("A red and green picture.")));
  OpenAiChatProvider provider = chat_at(station, k_token);
  PayloadReuse payloads;

  // Both calls are answered by the same default reply, so both return the same text.
  EXPECT_EQ(provider.caption(photo.path(), "normal", payloads), "A red and green picture.");
  EXPECT_EQ(provider.query(photo.path(), "What is it?", payloads), "A red and green picture.");

  // Built separately from the file; the JPEG data URL prefix shows the provider sends the file's
  // contents rather than its path.
  const std::string payload = make_image_payload(photo.path(), k_settings);
  ASSERT_THAT(payload, StartsWith("data:image/jpeg;base64,"));
  const auto requests = station.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Caption sends the instruction for its mode, query sends the question unchanged.
  const std::vector<std::string> texts = {caption_instruction("normal"), "What is it?"};
  for (std::size_t i = 0; i < 2; ++i) {
    const test::RecordedRequest& request = requests[i];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, k_completions);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + k_token);
    // Whole serialized bodies are compared, so field order and every field count, not just the
    // presence of keys.
    const std::string expected = to_json_text(JsonValue::object({
        {"model", "llava:7b"},
        {"messages",
         JsonValue::array({JsonValue::object(
             {{"role", "user"},
              {"content", JsonValue::array(
                              {JsonValue::object({{"type", "text"}, {"text", texts[i]}}),
                               JsonValue::object(
                                   {{"type", "image_url"},
                                    {"image_url", JsonValue::object({{"url", payload}})}})})}})})},
        {"max_tokens", 300},
        {"stream", false},
    }));
    EXPECT_EQ(request.body, expected) << i;
  }
}

// With an empty token and zero max_tokens the request carries no Authorization header and no
// max_tokens key at all.
TEST(OpenAiChatProvider, NoTokenSendsNoAuthorizationAndNoMaxTokensWhenZero) {
  ScriptedStation station;
  station.set_default_reply(k_completions, StationReply::json(completion("ok")));
  // Base URL without a trailing slash, unlike chat_at.
  OpenAiChatConfig config{station.base_url() + "/v1", "m", "", 0};
  OpenAiChatProvider provider(config, k_settings);
  PayloadReuse payloads;
  EXPECT_EQ(provider.caption(k_image, "long", payloads), "ok");
  const auto request = station.requests().at(0);
  EXPECT_EQ(request.header_count("Authorization"), 0u);
  ASSERT_TRUE(request.json.has_value());
  EXPECT_EQ(request.json->find("max_tokens"), nullptr);
  // Digs out messages[0].content[0].text and compares serialized forms, so escaping must match
  // too.
  EXPECT_EQ(to_json_text(*request.json->find("messages")
                              ->as_array()[0]
                              .find("content")
                              ->as_array()[0]
                              .find("text")),
            to_json_text(JsonValue(caption_instruction("long"))));
  // Only 'long' changes the instruction; 'short' shares the 'normal' text.
  EXPECT_NE(caption_instruction("long"), caption_instruction("normal"));
  EXPECT_EQ(caption_instruction("short"), caption_instruction("normal"));
  EXPECT_EQ(provider.model_version(), "openai_chat:m");
}

TEST(OpenAiChatProvider, ModelVersionNamesTheKindAndTheModel) {
  ScriptedStation station;
  // The model's own colon is kept, giving two colons in the result.
  EXPECT_EQ(chat_at(station).model_version(), "openai_chat:llava:7b");
  EXPECT_EQ(chat_at(station).class_name(), "OpenAiChatProvider");
}

// One reply body and the caption the provider must return for it; name labels a failing case.
struct AnswerCase {
  std::string name;
  std::string body;
  std::string answer;
};

// Leading think or thinking blocks, matched without regard to case, are dropped, as is text before
// a bare closing tag; tags after the answer stay, and an array of text parts is joined.
TEST(OpenAiChatProvider, AnswersLoseLeadingReasoningAndSurroundingSpace) {
  const std::vector<AnswerCase> cases = {
      {"plain", completion("  A dog on a sofa.\n"), "A dog on a sofa."},
      {"think", completion("<think>\nA dog? Yes.\n</think>\n\nA dog on a sofa."),
       "A dog on a sofa."},
      {"two blocks", completion("<think>a</think> <THINKING>b</Thinking>\nA cat."), "A cat."},
      {"opened by the prompt", completion("the user wants a caption</think>\nA cat."), "A cat."},
      {"later tags kept", completion("A cat. <think>x</think>"), "A cat. <think>x</think>"},
      {"parts",
       R"({"choices": [{"message": {"content": [{"type": "text", "text": "A "}, {"type": "text", "text": "bird."}]}}]})",
       "A bird."},
  };
  // A fresh station per case, so push_reply queues exactly the one reply that case needs.
  for (const AnswerCase& c : cases) {
    ScriptedStation station;
    station.push_reply(k_completions, StationReply::json(c.body));
    OpenAiChatProvider provider = chat_at(station);
    PayloadReuse payloads;
    EXPECT_EQ(provider.caption(k_image, "normal", payloads), c.answer) << c.name;
  }
}

// Only blocks at the very start are stripped: an unclosed opening tag leaves nothing, and nesting
// is not counted, so '<think>a <think>b</think> c</think>x' ends at the first closing tag and
// keeps 'c</think>x' once trimmed. chat_answer_text gives no value for a non-object body, empty
// choices, or a message that is not an object.
TEST(ChatAnswer, WithoutReasoningTakesOnlyLeadingBlocks) {
  EXPECT_EQ(without_reasoning("<think>never closed"), "");
  EXPECT_EQ(without_reasoning("  <think></think>x"), "x");
  EXPECT_EQ(without_reasoning("<think>a <think>b</think> c</think>x"), "c</think>x");
  EXPECT_EQ(without_reasoning("no tags"), "no tags");
  EXPECT_EQ(without_reasoning("<b>bold</b>"), "<b>bold</b>");
  EXPECT_FALSE(chat_answer_text(JsonValue::array({})).has_value());
  EXPECT_FALSE(
      chat_answer_text(JsonValue::object({{"choices", JsonValue::array({})}})).has_value());
  EXPECT_FALSE(
      chat_answer_text(
          JsonValue::object({{"choices", JsonValue::array({JsonValue::object({{"message", 5}})})}}))
          .has_value());
}

// transient is the expected is_transient result and text a fragment the message must contain.
struct FailureCase {
  std::string name;
  StationReply reply;
  bool transient;
  std::string text;  // what the failure text holds besides the server and status
};

// 408, 429, 500, 502, 503 and 504 are transient; 501, other 4xx, redirects, non-JSON 200 replies
// and empty answers are not, even when the server's words mention a timeout or a refused
// connection.
TEST(OpenAiChatProvider, FailuresAreTransientByStatusAndNameServerStatusAndAnswer) {
  const std::vector<FailureCase> cases = {
      {"408", StationReply::text("slow", 408), true, "rejected for now"},
      {"429", StationReply::json(R"({"error": {"message": "rate limited"}})", 429), true,
       "rate limited"},
      {"500", StationReply::text("boom", 500), true, "boom"},
      {"502", StationReply::text("bad gateway", 502), true, "bad gateway"},
      {"503", StationReply::text("loading model", 503), true, "loading model"},
      {"504", StationReply::text("gateway", 504), true, "gateway"},
      {"400 saying timeout", StationReply::json(R"({"error": "bad timeout value"})", 400), false,
       "bad timeout value"},
      {"401", StationReply::json(R"({"error": {"message": "invalid api key"}})", 401), false,
       "invalid api key"},
      {"404 no model",
       StationReply::json(R"({"error": "model \"llava:7b\" not found, try pulling it first"})",
                          404),
       false, "not found"},
      {"501", StationReply::text("not implemented", 501), false, "not implemented"},
      {"302", StationReply::text("", 302).with_header("Location", "http://elsewhere/"), false,
       "which the worker does not follow"},
      {"not JSON", StationReply::text("<html>queue is full</html>", 200), false,
       "not the expected JSON"},
      {"no choices", StationReply::json(R"({"error": "connection refused upstream"})"), false,
       "not the expected JSON (no choices[0].message.content)"},
      {"empty content", StationReply::json(completion("   ")), false, "with an empty answer"},
      {"only reasoning", StationReply::json(completion("<think>hmm, a timeout?</think>")), false,
       "with an empty answer"},
      {"null content", StationReply::json(R"({"choices": [{"message": {"content": null}}]})"),
       false, "with an empty answer"},
  };
  for (const FailureCase& c : cases) {
    ScriptedStation station;
    station.push_reply(k_completions, c.reply);
    OpenAiChatProvider provider = chat_at(station);
    PayloadReuse payloads;
    try {
      (void)provider.caption(k_image, "normal", payloads);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const ProviderError& e) {
      EXPECT_EQ(is_transient(e), c.transient) << c.name << ": " << e.what();
      // A non-transient error must never read as a timeout, whatever words the server sent.
      EXPECT_FALSE(is_timeout(e) && !c.transient) << c.name;
      EXPECT_THAT(e.what(), StartsWith("openai_chat caption ")) << c.name;
      // chat_at passes '/v1/', yet the message must show '/v1', so the trailing slash is dropped
      // when naming the server.
      EXPECT_THAT(e.what(),
                  HasSubstr(station.base_url() + "/v1 answered " + std::to_string(c.reply.status)))
          << c.name;
      EXPECT_THAT(e.what(), HasSubstr(c.text)) << c.name;
      // None of these replies carries Retry-After, so no delay is reported, not even for 429 or
      // 503.
      EXPECT_FALSE(e.retry_after_seconds().has_value()) << c.name;
    }
  }
}

// A 100000-byte answer must be cut down to the excerpt limit; the 200-byte margin covers the
// prefix, server and status.
TEST(OpenAiChatProvider, AnswerInFailureTextIsBounded) {
  ScriptedStation station;
  station.push_reply(k_completions, StationReply::text(std::string(100000, 'x'), 400));
  OpenAiChatProvider provider = chat_at(station);
  PayloadReuse payloads;
  const std::string text = provider_error([&] { (void)provider.query(k_image, "q", payloads); });
  EXPECT_LT(text.size(), net::k_error_body_excerpt_bytes + 200);
}

// A refused connection reads as transient, a read timeout is both transient and a timeout, and an
// unsupported URL scheme is not transient.
TEST(OpenAiChatProvider, TransportFailuresReadAsTransientOrNot) {
  PayloadReuse payloads;
  OpenAiChatConfig refused{
      "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/v1", "m", "", 0};
  const std::string refused_text = provider_error(
      [&] { (void)OpenAiChatProvider(refused, k_settings).caption(k_image, "normal", payloads); });
  EXPECT_THAT(refused_text, StartsWith("openai_chat caption request failed: "));
  EXPECT_TRUE(test::reads_as_transient(refused_text)) << refused_text;

  ScriptedStation station;
  station.set_default_reply(k_completions, StationReply::never_answer());
  net::HttpOptions http;
  // 200 ms keeps the test quick against a station that never answers.
  http.read_timeout = std::chrono::milliseconds(200);
  OpenAiChatProvider slow = chat_at(station, "", http);
  try {
    (void)slow.caption(k_image, "long", payloads);
    ADD_FAILURE() << "no failure";
  } catch (const ProviderError& e) {
    EXPECT_TRUE(is_transient(e)) << e.what();
    EXPECT_TRUE(is_timeout(e)) << e.what();
  }
  station.stop();

  OpenAiChatConfig unusable{"ftp://127.0.0.1/v1", "m", "", 0};
  const std::string unusable_text = provider_error(
      [&] { (void)OpenAiChatProvider(unusable, k_settings).caption(k_image, "normal", payloads); });
  EXPECT_FALSE(test::reads_as_transient(unusable_text)) << unusable_text;
}

// Retry-After is carried only for 429 and 503: whole seconds are read after trimming spaces,
// 999999 is capped at k_max_retry_after_seconds, and an unreadable or missing header gives no
// value; a 500 stays transient but its header is ignored.
TEST(OpenAiChatProvider, RetryAfterOn429And503IsCarried) {
  struct Case {
    StationReply reply;
    std::optional<double> seconds;
  };
  const std::vector<Case> cases = {
      {StationReply::text("slow down", 429).with_header("Retry-After", "42"), 42.0},
      {StationReply::text("busy", 503).with_header("Retry-After", " 7 "), 7.0},
      {StationReply::text("busy", 503).with_header("Retry-After", "999999"),
       k_max_retry_after_seconds},
      {StationReply::text("busy", 503).with_header("Retry-After", "soon"), std::nullopt},
      {StationReply::text("busy", 503), std::nullopt},
      {StationReply::text("boom", 500).with_header("Retry-After", "42"), std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedStation station;
    station.push_reply(k_completions, c.reply);
    OpenAiChatProvider provider = chat_at(station);
    PayloadReuse payloads;
    try {
      (void)provider.caption(k_image, "normal", payloads);
      ADD_FAILURE() << "no failure";
    } catch (const ProviderError& e) {
      EXPECT_TRUE(is_transient(e));
      EXPECT_EQ(e.retry_after_seconds(), c.seconds) << e.what();
    }
  }
}

// A fixed clock makes HTTP-date headers comparable: a date 120 seconds ahead gives 120, a past one
// gives 0, and one a day ahead hits the cap, as does a number too large for any integer.
TEST(RetryAfter, ReadsSecondsAndDatesWithinTheCap) {
  const auto now =
      std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(retry_after_seconds("120", now), 120.0);
  EXPECT_EQ(retry_after_seconds("0", now), 0.0);
  EXPECT_EQ(retry_after_seconds("Sun, 06 Nov 1994 08:51:37 GMT", now), 120.0);
  EXPECT_EQ(retry_after_seconds("Sun, 06 Nov 1994 08:00:00 GMT", now), 0.0);
  EXPECT_EQ(retry_after_seconds("Mon, 07 Nov 1994 08:49:37 GMT", now), k_max_retry_after_seconds);
  EXPECT_EQ(retry_after_seconds("12345678901234567890", now), k_max_retry_after_seconds);
  // Empty, negative and fractional values, a date in another layout, and an unknown month name all
  // give no value.
  for (const char* bad :
       {"", "-5", "1.5", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(retry_after_seconds(bad, now).has_value()) << bad;
  }
}

// The token must vanish from error text across statuses and a non-JSON 200 reply, and a successful
// answer that quotes it has it replaced by [token].
TEST(OpenAiChatProvider, TokenNeverAppearsInFailuresOrAnswers) {
  // Slash escaped as it would appear inside JSON text; the check for the middle piece below
  // catches the token even in this form.
  const std::string escaped = "sk-Chat\\/SeCrEt+t0ken";
  const std::vector<StationReply> replies = {
      StationReply::text("bad key " + k_token, 401),
      StationReply::json(R"({"error": "bad key )" + escaped + R"("})", 403),
      StationReply::text("busy " + k_token, 503),
      StationReply::text("not json " + k_token, 200),
  };
  for (const StationReply& reply : replies) {
    ScriptedStation station;
    station.push_reply(k_completions, reply);
    OpenAiChatProvider provider = chat_at(station, k_token);
    PayloadReuse payloads;
    const std::string text =
        provider_error([&] { (void)provider.caption(k_image, "normal", payloads); });
    EXPECT_THAT(text, Not(HasSubstr(k_token)));
    EXPECT_THAT(text, Not(HasSubstr("SeCrEt")));
  }
  ScriptedStation station;
  station.push_reply(k_completions, StationReply::json(completion("The key is " + k_token + ".")));
  OpenAiChatProvider provider = chat_at(station, k_token);
  PayloadReuse payloads;
  EXPECT_EQ(provider.caption(k_image, "normal", payloads), "The key is [token].");
}

// detect and segment throw a non-transient unavailable error naming the operation; the missing
// file would otherwise surface as a different error.
TEST(OpenAiChatProvider, DetectAndSegmentAreNotOfferedAndSendNothing) {
  ScriptedStation station;
  OpenAiChatProvider provider = chat_at(station);
  PayloadReuse payloads;
  for (const std::string op : {"detect", "segment"}) {
    try {
      if (op == "detect") {
        (void)provider.detect("/no/such/file.png", "cat", payloads);
      } else {
        (void)provider.segment("/no/such/file.png", "cat", payloads);
      }
      ADD_FAILURE() << op;
    } catch (const ProviderError& e) {
      EXPECT_EQ(std::string(e.what()),
                op + " is not supported for the openai_chat provider in this worker");
      EXPECT_TRUE(says_unavailable(e));
      EXPECT_FALSE(is_transient(e));
    }
  }
  // Neither call reached the station.
  EXPECT_EQ(station.request_count(), 0u);
}

}  // namespace
}  // namespace lorvane
