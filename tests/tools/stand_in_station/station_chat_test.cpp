// The stand-in station's chat mode over real loopback HTTP: the OpenAI-style
// chat completions API answered from the same colour regions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include "tests/tools/drawn_images.hpp"
#include "tools/stand_in_station/station_server.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Encodes three input bytes at a time as four alphabet characters, writing '=' in place of
// characters from missing bytes. For example, the single byte "M" (0x4D) gives group 0x4D0000,
// then indices 19 and 16, then two pads: "TQ==".
std::string base64(const std::string& bytes) {
  static constexpr char k_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // bytes[i] always exists because i < size. Only the second and third bytes of a group need the
    // bounds checks below.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) {
      group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    }
    if (i + 2 < bytes.size()) {
      group |= static_cast<std::uint8_t>(bytes[i + 2]);
    }
    out += k_alphabet[(group >> 18) & 63];
    out += k_alphabet[(group >> 12) & 63];
    // A group with only one real byte gets "==". A group with two real bytes gets a single '='
    // from the next line.
    out += i + 1 < bytes.size() ? k_alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? k_alphabet[group & 63] : '=';
  }
  return out;
}

class StandInChat : public ::testing::Test {
 protected:
  // The log callback discards every line, and the server is started before any test body runs.
  StandInChat() : m_server(options(), [](std::string_view) {}) { m_server.start(); }

  static standin::StationOptions options() {
    standin::StationOptions chat;
    // Port 0 leaves the choice of port to the server; client() reads the real one back through
    // port().
    chat.port = 0;
    chat.chat = true;
    chat.reasoning = true;
    // With fail_every 3, the third completion request in the test is the one expected to fail with
    // 503.
    chat.fail_every = 3;
    return chat;
  }

  // Sends one non-streaming user message whose content array holds a text part and an image_url
  // part carrying the PNG data URL.
  httplib::Result complete(const std::string& model, const std::string& text) {
    const std::string body = to_json_text(JsonValue::object(
        {{"model", model},
         {"messages",
          JsonValue::array({JsonValue::object(
              {{"role", "user"},
               {"content", JsonValue::array(
                               {JsonValue::object({{"type", "text"}, {"text", text}}),
                                JsonValue::object(
                                    {{"type", "image_url"},
                                     {"image_url", JsonValue::object({{"url", m_image}})}})})}})})},
         {"stream", false}}));
    return client().Post("/v1/chat/completions", body, "application/json");
  }

  httplib::Client client() { return httplib::Client("127.0.0.1", m_server.port()); }

  // m_image is declared before m_server, so it is built first.
  const std::string m_image = "data:image/png;base64," + base64(draw_square_and_circle().png);
  standin::StationServer m_server;
};

// Reads choices[0].message.content. The caller must already know that the result holds a response
// whose body has that shape.
std::string content_of(const httplib::Result& result) {
  const JsonValue answer = parse_json(result->body);
  return answer.find("choices")->as_array().at(0).find("message")->find("content")->as_string();
}

TEST_F(StandInChat, AnswersCaptionsAndQuestionsAsCompletionsAndFailsLikeAServer) {
  auto caption = complete("lorvane-standin", "Describe this image in one plain sentence.");
  ASSERT_TRUE(caption);
  ASSERT_EQ(caption->status, 200) << caption->body;
  // With reasoning set in options(), the answer is expected to open with a <think> block before
  // the caption.
  EXPECT_THAT(content_of(caption), StartsWith("<think>"));
  EXPECT_THAT(content_of(caption), HasSubstr("red square"));

  auto objects =
      complete("lorvane-standin", "List up to 4 distinct objects visible in this image.");
  ASSERT_EQ(objects->status, 200) << objects->body;
  EXPECT_THAT(content_of(objects), HasSubstr("\"square\""));

  // This is the third completion, so fail_every 3 turns it into a 503 that asks the client to
  // retry after one second.
  auto busy = complete("lorvane-standin", "Describe this image in one plain sentence.");
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "1");

  auto unknown = complete("llava:7b", "Describe this image.");
  EXPECT_EQ(unknown->status, 404);
  // The message sits inside a JSON string in the body, so its quotes around the model name arrive
  // escaped as \".
  EXPECT_THAT(unknown->body, HasSubstr("model \\\"llava:7b\\\" not found"));

  auto models = client().Get("/v1/models");
  ASSERT_TRUE(models);
  EXPECT_EQ(parse_json(models->body).find("data")->as_array().at(0).find("id")->as_string(),
            "lorvane-standin");
  // In chat mode, the station's own /v1/caption route answers 404.
  EXPECT_EQ(client().Post("/v1/caption", "{}", "application/json")->status, 404);
}

}  // namespace
}  // namespace lorvane::test
