// lorvane-check with LORVANE_PROVIDER=openai_chat: the chat server's
// settings, its model list and the probe, against a scripted chat server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_station.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/check/check_report.hpp"
#include "tools/check/setting_checks.hpp"

namespace lorvane::test {
namespace {

using ops::CheckReport;
using ops::Finding;
using ops::Verdict;
using ::testing::HasSubstr;
using ::testing::Not;

// The token contains the word "Secret", so every assertion below can check for that one substring
// in the output instead of the full value. It is 18 characters long, which is the count the masked
// value at the end of NeverShowsTheToken reports.
const std::string k_token = "sk-check-Secret/42";

// Scans the findings in report order and returns the first whose area and name both match. It
// returns nullptr when none does, so callers assert on the result before they dereference it.
const Finding* find(const CheckReport& report, const std::string& area, const std::string& name) {
  for (const Finding& f : report.findings()) {
    if (f.area == area && f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

TEST(CheckChatSettings, JudgesTheChatServersSettings) {
  struct Case {
    // Uses the transparent std::less<> comparator, the same map type that `with` builds and
    // MapSettings is constructed from.
    std::map<std::string, std::string, std::less<>> values;
    std::string name;
    Verdict verdict;
    std::string detail;
  };
  // The smallest chat configuration: the provider plus a model. Most cases start from it and
  // change one setting.
  const std::map<std::string, std::string, std::less<>> chat = {{"LORVANE_PROVIDER", "openai_chat"},
                                                                {"LORVANE_CHAT_MODEL", "llava:7b"}};
  // Copies the base map, drops the model when keep_model is false, then overlays the extra entries
  // so that a repeated name replaces the base value. For example, with({{"LORVANE_CHAT_MODEL", "
  // "}}) keeps the provider and turns the model into two blanks, which the check judges blank.
  const auto with = [&](std::map<std::string, std::string, std::less<>> more,
                        bool keep_model = true) {
    auto values = chat;
    if (!keep_model) {
      values.erase("LORVANE_CHAT_MODEL");
    }
    for (auto& [name, value] : more) {
      values[name] = value;
    }
    return values;
  };
  // The two empty-map cases show the check's behaviour with no chat provider chosen. The chat
  // model is ok as "not read", and tags count as confirmed by detection, where under openai_chat
  // they count as unconfirmed.
  const Case cases[] = {
      {with({}), "LORVANE_PROVIDER", Verdict::ok, "openai_chat"},
      {with({}, false), "LORVANE_CHAT_MODEL", Verdict::problem,
       "required when LORVANE_PROVIDER=openai_chat"},
      {with({{"LORVANE_CHAT_MODEL", "  "}}), "LORVANE_CHAT_MODEL", Verdict::problem, "blank"},
      {with({}), "LORVANE_CHAT_MODEL", Verdict::ok, "openai_chat:llava:7b"},
      {{}, "LORVANE_CHAT_MODEL", Verdict::ok, "not read"},
      {with({}), "LORVANE_CHAT_URL", Verdict::ok,
       "requests go to http://127.0.0.1:11434/v1/chat/completions"},
      {with({{"LORVANE_CHAT_URL", "127.0.0.1:8080/v1"}}), "LORVANE_CHAT_URL", Verdict::problem,
       "http://"},
      {with({{"LORVANE_CHAT_TIMEOUT_SECONDS", "0"}}), "LORVANE_CHAT_TIMEOUT_SECONDS",
       Verdict::problem, "stop at start-up"},
      {with({{"LORVANE_CHAT_TIMEOUT_SECONDS", "soon"}}), "LORVANE_CHAT_TIMEOUT_SECONDS",
       Verdict::problem, "stop at start-up"},
      {with({{"LORVANE_CHAT_MAX_TOKENS", "many"}}), "LORVANE_CHAT_MAX_TOKENS", Verdict::problem,
       "many"},
      {with({}), "LORVANE_TAGS_UNCONFIRMED", Verdict::ok, "unconfirmed"},
      {with({{"LORVANE_TAGS_UNCONFIRMED", "0"}}), "LORVANE_TAGS_UNCONFIRMED", Verdict::ok,
       "no asset gets tags"},
      {{}, "LORVANE_TAGS_UNCONFIRMED", Verdict::ok, "confirmed by detection"},
      {with({{"LORVANE_TAGS_UNCONFIRMED", "on"}}), "LORVANE_TAGS_UNCONFIRMED", Verdict::problem,
       "counts as off"},
  };
  // Each case gets a fresh report, so a finding left by one case cannot satisfy the next. The
  // verdict must match exactly, but the detail only has to contain the expected fragment.
  for (const Case& c : cases) {
    CheckReport report;
    ops::check_settings(MapSettings(c.values), report);
    const Finding* f = find(report, "setting", c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->verdict, c.verdict) << c.name << " " << f->value << ": " << f->detail;
    EXPECT_THAT(f->detail, HasSubstr(c.detail)) << c.name << " " << f->value;
  }
}

TEST(CheckChatSettings, NeverShowsTheToken) {
  CheckReport report;
  ops::check_settings(MapSettings({{"LORVANE_PROVIDER", "openai_chat"},
                                   {"LORVANE_CHAT_MODEL", "m"},
                                   {"LORVANE_CHAT_TOKEN", k_token}}),
                      report);
  // Both renderings of the report are searched, since the text form and the JSON form are built
  // separately from the same findings.
  EXPECT_THAT(ops::check_text(report), Not(HasSubstr("Secret")));
  EXPECT_THAT(ops::check_json(report), Not(HasSubstr("Secret")));
  // The token finding shows only the length: "sk-check-Secret/42" has 18 characters, so the value
  // reads "(set, 18 characters)".
  EXPECT_EQ(find(report, "setting", "LORVANE_CHAT_TOKEN")->value, "(set, 18 characters)");
}

// Runs the built lorvane-check program as a child process. It uses a fresh host database and a
// scripted server that records every request it receives.
class CheckChatProgram : public ::testing::Test {
 protected:
  CheckChatProgram() { create_host_database(m_db); }

  // LORVANE_CHAT_URL ends in "/v1/", and the tool's requests arrive at "/v1/models" and
  // "/v1/chat/completions", as the tests below read them. The model can be overridden per call;
  // the embedding model points at the small model kept in the source tree.
  ToolRun check(const std::vector<std::string>& args, const std::string& model = "llava:7b") {
    return run_tool(tool_path("lorvane-check"), args,
                    {{"LORVANE_DB_PATH", m_db},
                     {"LORVANE_PROVIDER", "openai_chat"},
                     {"LORVANE_CHAT_URL", m_server.url("/v1/")},
                     {"LORVANE_CHAT_MODEL", model},
                     {"LORVANE_CHAT_TOKEN", k_token},
                     {"LORVANE_EMBEDDING_MODEL",
                      std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model"}});
  }

  // m_dir is declared before m_db because m_db is initialised from it, and members are initialised
  // in declaration order.
  TempDir m_dir;
  std::string m_db = m_dir.file("lorvane.sqlite3");
  ScriptedStation m_server;
};

TEST_F(CheckChatProgram, LooksForTheModelInTheServersList) {
  struct Case {
    const char* what;
    StationReply list;
    int status;
    const char* said;
  };
  // Only the "not listed" case exits 1, naming the models the server does list. A 404 on the list,
  // or a JSON body without "data", leaves the status at 0 because nothing shows that the model is
  // absent.
  const Case cases[] = {
      {"listed",
       StationReply::json(
           R"({"object": "list", "data": [{"id": "moondream"}, {"id": "llava:7b"}]})"),
       0, "listed by the server"},
      {"not listed", StationReply::json(R"({"data": [{"id": "moondream"}, {"id": "qwen2.5vl"}]})"),
       1, "the server does not list this model (it lists moondream, qwen2.5vl)"},
      {"no list", StationReply::text("Not Found", 404), 0, "the server lists no models"},
      {"not a list", StationReply::json(R"({"models": []})"), 0, "answered no model list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorded requests are cleared before each case, so the count of exactly one request
    // applies to this case alone. push_reply queues the reply for the next request to the models
    // path.
    m_server.clear_requests();
    m_server.push_reply("/v1/models", c.list);
    const ToolRun run = check({});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.said));
    EXPECT_THAT(run.out, HasSubstr("connected to the chat server"));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("Secret")));
    const auto requests = m_server.requests_to("/v1/models");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The token goes out in the Authorization header as a bearer token, even though no output may
    // show it.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + k_token);
    // Without --probe, the check only lists the models and never sends a completion.
    EXPECT_TRUE(m_server.requests_to("/v1/chat/completions").empty());
  }
}

TEST_F(CheckChatProgram, ProbeSendsOneRealCompletion) {
  struct Case {
    const char* what;
    StationReply reply;
    int status;
    const char* said;
  };
  // The first reply's content is "<think>grey</think> Two grey halves.", and the reported caption
  // is "Two grey halves.": the think block and the space after it are not shown. The "busy" body
  // carries the token itself, and the check against "Secret" shows the tool does not echo it.
  const Case cases[] = {
      {"a caption",
       StationReply::json(
           R"({"choices": [{"message": {"content": "<think>grey</think> Two grey halves."}}]})"),
       0, "answered a caption of a 16x16 test image: Two grey halves."},
      {"unknown model", StationReply::json(R"({"error": "model not found"})", 404), 1,
       "answered 404: {\"error\": \"model not found\"}"},
      {"busy", StationReply::text("busy " + k_token, 503), 1, "rejected for now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_server.clear_requests();
    // A default reply for the model list, so every case finds llava:7b listed and the exit status
    // depends only on the completion reply.
    m_server.set_default_reply("/v1/models",
                               StationReply::json(R"({"data": [{"id": "llava:7b"}]})"));
    m_server.push_reply("/v1/chat/completions", c.reply);
    const ToolRun run = check({"--probe"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.said));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("Secret")));
    const auto requests = m_server.requests_to("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].json.has_value());
    // The completion request's JSON body names the configured model.
    EXPECT_EQ(requests[0].json->find("model")->as_string(), "llava:7b");
  }
}

}  // namespace
}  // namespace lorvane::test
