// The worker with the hosted image-to-text endpoint in place of the station.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/main/worker_fixture.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A distinctive token, searched for in logs and database bytes to prove it never leaks.
constexpr const char* k_token = "hf_TOKEN-7f3a9c-do-not-leak";

class WorkerHosted : public WorkerFixture {
 protected:
  // The hosted provider's settings, with a short backoff; `extra` replaces any of them by name.
  std::unique_ptr<WorkerProcess> start_hosted(const WorkerProcess::Env& extra = {}) {
    WorkerProcess::Env vars = {{"LORVANE_PROVIDER", "huggingface"},
                               {"HF_ENDPOINT_URL", m_station.url("/models/captioner")},
                               {"HF_TOKEN", k_token},
                               {"LORVANE_RETRY_BACKOFF_SECONDS", "0.05"}};
    for (const auto& [name, value] : extra) {
      vars[name] = value;
    }
    return start(vars);
  }

  // Raw bytes of the database file plus its -wal and -journal side files, so a token in pages not
  // yet checkpointed is still found. A side file that does not exist opens as a failed stream and
  // adds nothing.
  std::string whole_database_text() {
    std::ifstream in(m_db, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    for (const char* suffix : {"-wal", "-journal"}) {
      std::ifstream side(m_db + suffix, std::ios::binary);
      std::ostringstream more;
      more << side.rdbuf();
      text += more.str();
    }
    return text;
  }
};

TEST_F(WorkerHosted, CaptionsWithoutTagsAndNamesFromTheCaption) {
  add_asset("a1");
  m_station.set_default_reply(
      "/models/captioner",
      StationReply::json(R"([{"generated_text": "  A dog on a red sofa.  "}])"));
  auto worker = start_hosted({{"LORVANE_NAME_MODE", "query"}});
  ASSERT_TRUE(worker->wait_for_out("done asset=a1", 20s)) << worker->out() << worker->err();
  // The exact log sequence, in order: no question, detection or segmentation step is logged
  // between processing and done.
  EXPECT_THAT(worker->log_lines(),
              ElementsAre("db=" + m_db, "provider=HuggingFaceProvider model=huggingface_endpoint",
                          "processing asset=a1 file=upload-a1.png",
                          HasSubstr("embeddings disabled"), "done asset=a1"));
  Row ai = ai_row("a1");
  EXPECT_EQ(ai["caption"], "A dog on a red sofa.");
  EXPECT_EQ(ai["tags_json"], "[]");
  EXPECT_EQ(ai["model_version"], "huggingface_endpoint");
  EXPECT_EQ(segment_count("a1"), 0u);
  auto asset = query_row(m_db, "SELECT original_name FROM assets WHERE id = 'a1'");
  // The name is built from the caption; the suffix matches the start of the sha256 that add_asset
  // stores.
  EXPECT_EQ((*asset)["original_name"], "a-dog-on-a-red-sofa--1a2b3c4d.png");
  // One request, the caption: questions, detections and segmentations never
  // leave the worker.
  auto requests = m_station.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + k_token);
  // The caption request is sent with no Content-Type header at all.
  EXPECT_EQ(requests[0].header_count("Content-Type"), 0u);
}

TEST_F(WorkerHosted, ErrorStatusesAreClassifiedByTheirText) {
  struct Case {
    StationReply reply;
    std::string line;
    std::string status;
  };
  // Same kind of error statuses, different outcomes: a 503 fails the asset, while a 429 whose text
  // says "request rejected" re-queues it as pending.
  const Case cases[] = {
      {StationReply::text("Service Unavailable", 503),
       "failed asset=a1: hf failed: 503 Service Unavailable", "failed"},
      {StationReply::text("request rejected", 429),
       "transient error; re-queued asset=a1: hf failed: 429 request rejected", "pending"},
  };
  for (const auto& c : cases) {
    // Each case starts from empty tables, so a1 is a fresh pending asset with only this case's
    // reply queued.
    execute_sql(m_db, "DELETE FROM asset_ai; DELETE FROM assets;");
    add_asset("a1");
    m_station.push_reply("/models/captioner", c.reply);
    m_station.set_default_reply("/models/captioner",
                                StationReply::json(R"({"generated_text": "later"})"));
    // A 30 s backoff keeps any retry out of the check, so the last log line is the outcome of the
    // first reply.
    auto worker = start_hosted({{"LORVANE_RETRY_BACKOFF_SECONDS", "30"}});
    ASSERT_TRUE(worker->wait_for_out("asset=a1:", 20s)) << worker->out();
    EXPECT_THAT(worker->log_lines().back(), HasSubstr(c.line));
    EXPECT_EQ(ai_row("a1")["status"], c.status);
  }
}

// An endpoint that cannot be reached is an outage, as the station's is: the
// asset waits for it. An unusable URL fails the asset.
TEST_F(WorkerHosted, TransportFailuresAreClassifiedAsTheStations) {
  struct Case {
    std::string url;
    const char* line;
    const char* status;
  };
  // In order: the station closing without an answer, a closed loopback port, and an empty URL.
  // Only the empty URL fails; both unreachable cases keep the asset pending.
  const Case cases[] = {
      {m_station.url("/models/captioner"),
       "transient error; re-queued asset=a1: hf request failed: connection error", "pending"},
      {"http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/m",
       "transient error; re-queued asset=a1: hf request failed: Failed to establish a new "
       "connection",
       "pending"},
      {"", "failed asset=a1: hf request failed: Invalid URL", "failed"},
  };
  // This default only matters for the first case; the others never reach the station.
  m_station.set_default_reply("/models/captioner", StationReply::close_without_answer());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    execute_sql(m_db, "DELETE FROM asset_ai; DELETE FROM assets;");
    add_asset("a1");
    auto worker =
        start_hosted({{"HF_ENDPOINT_URL", c.url}, {"LORVANE_RETRY_BACKOFF_SECONDS", "30"}});
    ASSERT_TRUE(worker->wait_for_out(c.line, 20s)) << worker->out();
    EXPECT_EQ(ai_row("a1")["status"], c.status);
  }
}

// The token is written into the request header and nowhere else, whatever
// the endpoint answers and however the worker fails.
TEST_F(WorkerHosted, TokenLeaksNowhere) {
  const std::string echo = std::string("token ") + k_token + " is not valid";
  const std::vector<StationReply> replies = {
      StationReply::text(echo, 401),
      StationReply::text(echo + ", request rejected", 400),
      StationReply::text("not json " + echo, 200),
      StationReply::json(R"({"generated_text": ")" + echo + R"("})"),
      StationReply::close_without_answer(),
      StationReply::close_mid_body(R"({"generated_text": "cut short"})"),
  };
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Distinct stamps a0 to a5 give the assets a fixed order, one queued reply for each, before
    // the default "fine" reply takes over.
    add_asset("a" + std::to_string(i), "2024-05-01T12:00:0" + std::to_string(i) + "Z");
  }
  for (const auto& reply : replies) {
    m_station.push_reply("/models/captioner", reply);
  }
  m_station.set_default_reply("/models/captioner",
                              StationReply::json(R"({"generated_text": "fine"})"));
  auto worker = start_hosted({{"LORVANE_NAME_MODE", "query"}});
  ASSERT_TRUE(worker->wait_for_out("done asset=", 30s, 1)) << worker->out();
  // Leaves time for the remaining assets to meet the queued replies before the interrupt ends the
  // worker.
  std::this_thread::sleep_for(1s);
  worker->send(SIGINT);
  worker->wait_exit(10s);
  // A missing image, and an unreachable endpoint.
  add_asset("missing");
  // Removing the file makes the second worker hit a missing image, besides the unreachable port 1
  // endpoint.
  std::filesystem::remove(m_dir.path() / "project" / "files" / "missing.png");
  auto second = start_hosted({{"HF_ENDPOINT_URL", "http://127.0.0.1:1/models/captioner"}});
  ASSERT_TRUE(second->wait_for_out("failed asset=", 20s)) << second->out();
  second->send(SIGTERM);
  second->wait_exit(10s);

  // Both workers' stdout and stderr, across every failure path above, must be free of the token.
  for (const auto* w : {worker.get(), second.get()}) {
    EXPECT_THAT(w->out(), Not(HasSubstr(k_token)));
    EXPECT_THAT(w->err(), Not(HasSubstr(k_token)));
  }
  EXPECT_THAT(whole_database_text(), Not(HasSubstr(k_token)));
}

// Tokens that the mask text itself holds ("t", "token") once made the mask
// search its own replacement for ever. Now the worker masks each echo, in
// every form, records the failure and goes on; an interrupt ends it.
TEST_F(WorkerHosted, TokensInsideTheMaskTextAndEscapedEchoesAreMasked) {
  struct Case {
    std::string token;
    std::string echoed;  // the body's words around the token
  };
  // Tokens that are short or common words, which also occur in the masking text itself, and one
  // token echoed in JSON-escaped, URL-encoded and form-encoded forms.
  const Case cases[] = {
      {"t", "not authorised: t"},
      {"token", "bad token token"},
      {"ok", "token ok?"},
      {"hf_a/b c", R"(json "hf_a\/b c", url hf_a%2Fb%20c, form hf_a/b+c)"},
  };
  for (const auto& c : cases) {
    execute_sql(m_db, "DELETE FROM asset_ai; DELETE FROM assets;");
    add_asset("a1");
    m_station.push_reply("/models/captioner", StationReply::text(c.echoed, 401));
    auto worker = start_hosted({{"HF_TOKEN", c.token}});
    ASSERT_TRUE(worker->wait_for_out("failed asset=a1", 20s))
        << c.token << worker->out() << worker->err();
    worker->send(SIGTERM);
    ASSERT_TRUE(worker->wait_exit(10s).has_value()) << c.token;
    const std::string line = worker->log_lines().back();
    // Only the text after the first ": " is searched, because the line's own "failed asset=a1"
    // prefix contains "t".
    const std::string failure = line.substr(line.find(": ") + 2);
    EXPECT_THAT(failure, StartsWith("hf failed: 401 ")) << c.token;
    for (const std::string& form : {c.token, std::string("hf_a\\/b c"), std::string("hf_a%2Fb%20c"),
                                    std::string("hf_a/b+c")}) {
      // The escaped forms are checked only for the token they encode; every other case checks just
      // its own token.
      if (form == c.token || c.token == "hf_a/b c") {
        EXPECT_THAT(failure.substr(std::string("hf failed: 401 ").size()), Not(HasSubstr(form)))
            << c.token;
      }
    }
    EXPECT_EQ(ai_row("a1")["status"], "failed");
  }
}

}  // namespace
}  // namespace lorvane::test
