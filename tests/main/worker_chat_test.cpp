// The real worker with LORVANE_PROVIDER=openai_chat: the whole per-asset
// sequence against the stand-in station's chat mode, and the failure classes,
// Retry-After and the token against a scripted chat server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/main/worker_fixture.hpp"
#include "tools/demo_host/sample_images.hpp"
#include "tools/stand_in_station/data_url.hpp"
#include "tools/stand_in_station/scene.hpp"
#include "tools/stand_in_station/station_answers.hpp"
#include "tools/stand_in_station/station_server.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/providers/image_payload.hpp"
#include "worker/store/connection.hpp"
#include "worker/tagging/object_list_question.hpp"
#include "worker/tagging/tag_rules.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Real embedding model folder from the source tree, passed only where a test wants embeddings on.
const std::string k_model = std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model";
// The token holds '/' and '+' besides letters, so the leak checks below also cover a token that is
// not a plain word.
const std::string k_token = "sk-chat-Secret/Token+42";

class WorkerChat : public WorkerFixture {
 protected:
  // Stores the demo's first sample picture as asset `id`; returns its path.
  std::string add_picture(const std::string& id) {
    const demo::SampleImage sample = demo::sample_images().front();
    const std::string path = add_asset(id, "2024-05-01T12:00:00Z", id + sample.extension);
    // trunc replaces the placeholder file that add_asset wrote at the same path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << sample.bytes;
    return path;
  }

  // Defaults for the chat provider, then `extra` overrides by name. LORVANE_RAW_IMAGE_BYTES "0"
  // here in turn overrides the fixture's "1", because env() also lets its argument win. The
  // embedding model stays empty unless a test supplies one.
  WorkerProcess::Env chat_env(const std::string& base_url,
                              const WorkerProcess::Env& extra = {}) const {
    WorkerProcess::Env vars = {
        {"LORVANE_PROVIDER", "openai_chat"},       {"LORVANE_CHAT_URL", base_url},
        {"LORVANE_CHAT_MODEL", "lorvane-standin"}, {"LORVANE_CHAT_TOKEN", k_token},
        {"LORVANE_RAW_IMAGE_BYTES", "0"},          {"LORVANE_EMBEDDING_MODEL", ""},
    };
    for (const auto& [name, value] : extra) {
      vars[name] = value;
    }
    return vars;
  }

  // Every text column of every row the worker may have written about `id`.
  std::string everything_stored(const std::string& id) const {
    std::string all;
    // The worker's result tables plus the asset row itself, so a value written anywhere about the
    // asset shows up in the returned text.
    for (const char* sql :
         {"SELECT * FROM asset_ai WHERE asset_id = ?",
          "SELECT * FROM asset_failures WHERE asset_id = ?",
          "SELECT * FROM asset_search WHERE asset_id = ?",
          "SELECT * FROM asset_segments WHERE asset_id = ?", "SELECT * FROM assets WHERE id = ?"}) {
      for (const Row& row : query_rows(m_db, sql, {id})) {
        for (const auto& [column, value] : row) {
          // A NULL column is written as "NULL", which keeps the line present without adding a fake
          // value.
          all += column + "=" + value.value_or("NULL") + "\n";
        }
      }
    }
    return all;
  }
};

TEST_F(WorkerChat, WholeSequenceWithTheStandInChatServer) {
  const std::string path = add_picture("a1");
  // A row from an earlier run by a provider that confirmed tags: it goes.
  { (void)store::connect(m_db); }
  execute_sql(m_db,
              "INSERT INTO asset_segments (asset_id, tag, svg, bbox_json, updated_at) "
              "VALUES ('a1', 'square', NULL, '{}', '2024-01-01T00:00:00Z')");
  standin::StationOptions options;
  // Port 0 lets the system pick a free port, read back through server.port() below.
  options.port = 0;
  options.chat = true;
  options.reasoning = true;
  standin::StationServer server(options, [](std::string_view) {});
  server.start();
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";

  auto worker =
      start(chat_env(base, {{"LORVANE_NAME_MODE", "query"}, {"LORVANE_EMBEDDING_MODEL", k_model}}));
  ASSERT_TRUE(worker->wait_for_out("done asset=a1", 60s)) << worker->out() << worker->err();

  // What the stand-in sees in the payload the worker sends.
  const standin::Scene scene =
      standin::read_scene(standin::image_bytes_from_url(make_image_payload(path, MapSettings{})));
  const std::string caption = standin::caption_answer(scene, "normal").find("caption")->as_string();
  std::vector<std::string> tags;
  // Tags are rebuilt the way the worker does it: parse candidates from the answer to the 8-object
  // question, normalise each one, then drop repeats while keeping the first order.
  for (const std::string& item : tagging::parse_object_candidates_from_query_text(
           standin::query_answer(scene, tagging::object_list_question(8))
               .find("answer")
               ->as_string())) {
    tags.push_back(tagging::normalize_tag_candidate(item));
  }
  tags = tagging::dedupe_preserve_order(tags);
  ASSERT_FALSE(tags.empty());

  const Row ai = ai_row("a1");
  EXPECT_EQ(ai.at("status"), "done");
  EXPECT_EQ(ai.at("caption"), caption);
  EXPECT_THAT(*ai.at("caption"), Not(HasSubstr("think")));
  std::vector<JsonValue> tag_values(tags.begin(), tags.end());
  EXPECT_EQ(ai.at("tags_json"), to_json_text(JsonValue::array(tag_values)));
  EXPECT_EQ(ai.at("model_version"), "openai_chat:lorvane-standin");
  EXPECT_EQ(segment_count("a1"), 0u);

  const std::string name =
      *query_row(m_db, "SELECT original_name FROM assets WHERE id = 'a1'")->at("original_name");
  // Query naming renamed the asset from its upload name, and a link under that new name must exist
  // in project/named.
  EXPECT_NE(name, "upload-a1.png");
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir.path() / "project" / "named" / name)) << name;
  const auto embedding =
      query_row(m_db, "SELECT model, dim FROM asset_embeddings WHERE asset_id = 'a1'");
  ASSERT_TRUE(embedding.has_value());
  EXPECT_EQ(embedding->at("model"), k_model);
  const auto search = query_row(
      m_db, "SELECT caption, tags, original_name FROM asset_search WHERE asset_id = 'a1'");
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(search->at("caption"), caption);
  EXPECT_EQ(search->at("original_name"), name);
  EXPECT_THAT(*search->at("tags"), HasSubstr(tags.front()));

  EXPECT_THAT(worker->out(), HasSubstr("[worker] chat_url=" + base + "\n"));
  EXPECT_THAT(worker->out(),
              HasSubstr("provider=OpenAiChatProvider model=openai_chat:lorvane-standin"));
  // The token contains "Secret", so this also catches a partial echo of the token, not only the
  // whole of it.
  EXPECT_THAT(worker->out() + worker->err(), Not(HasSubstr("Secret")));
  server.stop();
}

TEST_F(WorkerChat, BusyServerRequeuesAfterItsRetryAfterAndRefusalFailsWithoutTheToken) {
  add_asset("a1");
  const std::string completions = "/v1/chat/completions";
  // Retry-After of 2 seconds is far above the 0.1 s backoff set below, so the gap checked at the
  // end shows the header won.
  m_station.push_reply(completions,
                       StationReply::text("loading model", 503).with_header("Retry-After", "2"));
  m_station.push_reply(completions,
                       StationReply::json(R"({"error": "invalid key )" + k_token + R"("})", 401));

  auto worker = start(chat_env(m_station.url("/v1"), {{"LORVANE_RETRY_BACKOFF_SECONDS", "0.1"}}));
  ASSERT_TRUE(worker->wait_for_out("failed asset=a1", 30s)) << worker->out() << worker->err();

  const std::string out = worker->out();
  EXPECT_THAT(
      out, HasSubstr("transient error; re-queued asset=a1: openai_chat caption rejected for now: " +
                     m_station.url("/v1") + " answered 503: loading model (sleep 2.0s)"));
  EXPECT_THAT(out,
              HasSubstr("failed asset=a1: openai_chat caption failed: " + m_station.url("/v1") +
                        " answered 401: {\"error\": \"invalid key [token]\"}"));
  const auto requests = m_station.requests_to(completions);
  ASSERT_EQ(requests.size(), 2u);
  // 1900 ms rather than 2000 ms leaves room for timing jitter while still ruling out the 0.1 s
  // backoff.
  EXPECT_GE(requests[1].received_at - requests[0].received_at, 1900ms);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + k_token);

  EXPECT_EQ(ai_row("a1")["status"], "failed");
  EXPECT_THAT(out + worker->err(), Not(HasSubstr(k_token)));
  EXPECT_THAT(everything_stored("a1"), Not(HasSubstr(k_token)));
  EXPECT_THAT(everything_stored("a1"), HasSubstr("invalid key [token]"));
}

// A missing chat model must stop the worker at start, with a non-zero exit and before any request.
TEST_F(WorkerChat, StartWithoutModelStopsNamingTheSetting) {
  WorkerProcess::Env vars = chat_env(m_station.url("/v1"));
  vars.erase("LORVANE_CHAT_MODEL");
  auto worker = start(vars);
  const std::optional<int> status = worker->wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_THAT(worker->err(),
              HasSubstr("LORVANE_CHAT_MODEL is required when LORVANE_PROVIDER=openai_chat"));
  EXPECT_EQ(m_station.request_count(), 0u);
}

}  // namespace
}  // namespace lorvane::test
