// lorvane-console as a program on a real database, over real HTTP on the
// loopback: what it shows, what it refuses, and that a refused request
// changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include "tests/tools/console_test_support.hpp"

namespace lorvane::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const k_token = "0123456789abcdef-console";

// The first value="..." after name="csrf" in a page.
std::string csrf_of(const std::string& page) {
  const std::string mark = "name=\"csrf\" value=\"";
  const std::size_t at = page.find(mark);
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t start = at + mark.size();
  return page.substr(start, page.find('"', start) - start);
}

std::string session_cookie(const httplib::Result& res) {
  const std::string set = res->get_header_value("Set-Cookie");
  return set.substr(0, set.find(';'));
}

class ConsoleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_library.add(asset("a-pending", "pending"));
    ConsoleAsset done = asset("a-done", "done");
    done.tags_json = "[\"dog\"]";
    m_library.add(done);
    m_library.add(asset("a-failed", "failed"));
    m_library.add(asset("a-failed-2", "failed"));
  }

  ConsoleLibrary m_library;
};

TEST_F(ConsoleServer, OverviewShowsTheCountsAndEveryAnswerCarriesTheGuards) {
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, AllOf(HasSubstr("<td>pending</td><td class=\"n\">1</td>"),
                                HasSubstr("<td>failed</td><td class=\"n\">2</td>"),
                                HasSubstr("<td>total</td><td class=\"n\">4</td>"),
                                HasSubstr("data-live=\"/live/overview\"")));
  EXPECT_THAT(page->get_header_value("Set-Cookie"), AllOf(HasSubstr("HttpOnly"), HasSubstr("SameSite=Strict")));
  const auto live = client.Get("/live/overview");
  ASSERT_TRUE(live);
  EXPECT_THAT(live->body, AllOf(HasSubstr("<td>done</td><td class=\"n\">1</td>"), Not(HasSubstr("<html"))));

  httplib::Headers foreign = {{"Host", "rebound.example.com:" + std::to_string(console.port())}};
  for (const auto& [path, headers] :
       std::vector<std::pair<std::string, httplib::Headers>>{{"/", {}},
                                                             {"/static/console.js", {}},
                                                             {"/thumb?id=nothing", {}},
                                                             {"/", foreign}}) {
    const auto res = client.Get(path, headers);
    ASSERT_TRUE(res) << path;
    EXPECT_THAT(res->get_header_value("Content-Security-Policy"),
                AllOf(HasSubstr("script-src 'self'"), HasSubstr("frame-ancestors 'none'"),
                      Not(HasSubstr("unsafe-eval"))))
        << path;
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  EXPECT_EQ(client.Get("/", foreign)->status, 421);
}

// One re-queue of a failed asset per case, each missing one guard: every
// one is refused and the asset stays failed; the full request goes through
// the confirmation with the count, then changes it.
TEST_F(ConsoleServer, RefusesChangesWithoutTheirGuardsAndChangesNothing) {
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  const auto page = client.Get("/failures");
  ASSERT_TRUE(page);
  const std::string cookie = session_cookie(page);
  const std::string csrf = csrf_of(page->body);
  ASSERT_FALSE(csrf.empty());
  const std::string origin = console.url();
  const std::string body = "csrf=" + csrf + "&what=ids&id=a-failed&confirm=yes&expect=1";

  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"no anti-forgery token", {{"Cookie", cookie}, {"Origin", origin}},
       "what=ids&id=a-failed&confirm=yes&expect=1", 403},
      {"another session's token", {{"Cookie", "lorvane_console=0000"}, {"Origin", origin}}, body, 403},
      {"a foreign Origin", {{"Cookie", cookie}, {"Origin", "http://evil.example.com"}}, body, 403},
      {"no Origin", {{"Cookie", cookie}}, body, 403},
      {"a foreign Host",
       {{"Cookie", cookie}, {"Origin", "http://evil.example.com:" + std::to_string(console.port())},
        {"Host", "evil.example.com:" + std::to_string(console.port())}},
       body, 421},
  };
  for (const Case& c : cases) {
    const auto res = client.Post("/requeue", c.headers, c.body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(m_library.status_of("a-failed"), "failed") << c.name;
  }
  EXPECT_EQ(client.Get("/requeue")->status, 404) << "a GET changes nothing";

  // Without the confirmation: the count, and nothing changed.
  const httplib::Headers guarded = {{"Cookie", cookie}, {"Origin", origin}};
  const auto preview = client.Post("/requeue", guarded, "csrf=" + csrf + "&what=failed",
                                   "application/x-www-form-urlencoded");
  ASSERT_TRUE(preview);
  EXPECT_THAT(preview->body, AllOf(HasSubstr("would re-queue 2 assets"), HasSubstr("name=\"expect\" value=\"2\"")));
  EXPECT_EQ(m_library.status_of("a-failed"), "failed");
  // A count that no longer holds changes nothing either.
  const auto stale = client.Post("/requeue", guarded, "csrf=" + csrf + "&what=failed&confirm=yes&expect=1",
                                 "application/x-www-form-urlencoded");
  EXPECT_THAT(stale->body, HasSubstr("The count changed"));
  EXPECT_EQ(m_library.status_of("a-failed"), "failed");

  const auto done = client.Post("/requeue", guarded, body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_THAT(done->body, HasSubstr("re-queued 1 asset (1 failed)"));
  EXPECT_EQ(m_library.status_of("a-failed"), "pending");
  EXPECT_EQ(m_library.status_of("a-failed-2"), "failed");
}

// The failures page shows the worker's recorded reasons and filters by
// them and by the time of the failure; re-queued assets are listed apart.
TEST_F(ConsoleServer, ListsFailuresWithTheirRecordedReasons) {
  m_library.record_outcome("a-failed", "failed", "HTTP 500 from /v1/caption: <script>x</script>");
  m_library.record_outcome("a-failed-2", "failed", "Caption was empty");
  m_library.record_outcome("a-pending", "pending", "station busy: HTTP 503");
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  client.set_url_encode(false);  // the queries as a browser's GET form sends them
  struct Case {
    std::string query;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const std::vector<Case> cases = {
      {"", {"a-failed\"", "a-failed-2\"", "HTTP 500 from /v1/caption: &lt;script&gt;x&lt;/script&gt;"},
       {"<script>x", "a-pending\""}},
      {"?reason=caption+WAS", {"a-failed-2\"", "Caption was empty"}, {"a-failed\""}},
      {"?since=2000-01-01", {"a-failed\"", "a-failed-2\""}, {}},
      {"?since=2099-01-01T00:00:00Z", {"0 failed assets"}, {"a-failed\""}},
      {"?kind=requeued", {"a-pending\"", "station busy: HTTP 503", "1 passing failures in a row"}, {"a-failed\""}},
  };
  for (const Case& c : cases) {
    const auto res = client.Get("/failures" + c.query);
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, 200) << c.query;
    for (const std::string& text : c.shown) {
      EXPECT_THAT(res->body, HasSubstr(text)) << c.query;
    }
    for (const std::string& text : c.hidden) {
      EXPECT_THAT(res->body, Not(HasSubstr(text))) << c.query;
    }
  }
  EXPECT_EQ(client.Get("/failures?since=yesterday-ish")->status, 400);
}

TEST_F(ConsoleServer, WithATokenEveryRequestCarriesIt) {
  ConsoleProcess console(m_library.db(), {{"LORVANE_CONSOLE_TOKEN", k_token}});
  httplib::Client client(console.url());
  EXPECT_EQ(client.Get("/")->status, 303);
  EXPECT_EQ(client.Get("/")->get_header_value("Location"), "/login");
  EXPECT_EQ(client.Get("/live/overview")->status, 401);
  EXPECT_EQ(client.Get("/assets", {{"Authorization", "Bearer wrong-token-of-length"}})->status, 303);
  EXPECT_EQ(client.Get("/live/overview", {{"Authorization", std::string("Bearer ") + k_token}})->status, 200);

  const httplib::Headers origin = {{"Origin", console.url()}};
  const auto wrong = client.Post("/login", origin, "token=not-the-token-at-all", "application/x-www-form-urlencoded");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());
  EXPECT_EQ(client.Post("/login", "token=" + std::string(k_token), "application/x-www-form-urlencoded")->status, 403)
      << "the sign-in form needs the same Origin too";
  const auto signed_in = client.Post("/login", origin, "token=" + std::string(k_token), "application/x-www-form-urlencoded");
  EXPECT_EQ(signed_in->status, 303);
  const std::string cookie = session_cookie(signed_in);
  const auto page = client.Get("/", {{"Cookie", cookie}});
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("sign out"));
}

TEST_F(ConsoleServer, RefusesToListenOffTheLoopbackWithoutAToken) {
  const ToolRun run = run_tool(tool_path("lorvane-console"), {"--db", m_library.db(), "--listen", "0.0.0.0:0"},
                               {{"LORVANE_CONSOLE_TOKEN", std::nullopt}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("refusing to listen on 0.0.0.0:0 without a token"));
  const ToolRun bad = run_tool(tool_path("lorvane-console"), {"--listen", "nowhere"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("--listen must be HOST:PORT"));
}

// Stored texts that hold markup reach the page only as text, and an
// outline's path data only as the numbers read from it.
TEST_F(ConsoleServer, EscapesStoredTextsAndDrawsOutlinesFromNumbers) {
  const std::string file = m_library.image("p.png", 40, 30, 0, 200, 0);
  ConsoleAsset marked = asset("a-<b>", "done");
  marked.caption = "<script>alert(1)</script>";
  marked.tags_json = "[\"<img src=x onerror=alert(2)>\"]";
  marked.storage_path = file;
  marked.original_name = "\"><svg onload=alert(4)>";
  marked.segments = {{"<img src=x onerror=alert(2)>",
                      "<svg viewBox=\"0 0 1 1\"><path d=\"M 0 0 L 1 1&quot;/&gt;&lt;script&gt;alert(3)&lt;/script&gt;\"/>"
                      "<path d=\"M0,0 L1,0 L1,1z\"/></svg>",
                      std::nullopt}};
  m_library.add(marked);
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  for (const std::string path : {"/assets", "/asset?id=a-%3Cb%3E"}) {
    const auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_THAT(res->body, AllOf(HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"),
                                 Not(HasSubstr("<script>alert")), Not(HasSubstr("<img src=x")),
                                 Not(HasSubstr("<svg onload")), Not(HasSubstr("alert(3)")),
                                 HasSubstr("d=\"M 0 0 L 1 0 L 1 1 z\"")))
        << path;
  }
}

TEST_F(ConsoleServer, ServesReducedCopiesWithoutTouchingTheStoredFile) {
  const std::string file = m_library.image("big.png", 1200, 900, 10, 20, 200);
  ConsoleAsset big = asset("a-big", "done");
  big.storage_path = file;
  m_library.add(big);
  const auto before = snapshot(m_library.dir() / "files");
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  for (int i = 0; i < 2; ++i) {  // the second from the cache
    const auto res = client.Get("/thumb?id=a-big");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
    ASSERT_GT(res->body.size(), 3u);
    EXPECT_EQ(res->body.substr(0, 3), "\xFF\xD8\xFF");
  }
  EXPECT_EQ(client.Get("/thumb?id=a-pending")->status, 404) << "an asset without a readable file";
  EXPECT_EQ(snapshot(m_library.dir() / "files"), before);
}

}  // namespace
}  // namespace lorvane::test
