// lorvane-console as a program on a real database, over real HTTP on the
// loopback: what it shows, what it refuses, and that a refused request
// changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "tests/tools/console_test_support.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/timestamps.hpp"
#include "worker/store/transaction.hpp"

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

// A kept-alive connection as a browser holds one: a request answered, then
// left open and idle.
class IdleConnection {
 public:
  explicit IdleConnection(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    EXPECT_EQ(::send(m_fd, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    // The whole answer: its head, then the body its Content-Length gives.
    std::string got;
    std::size_t body_from = std::string::npos;
    std::size_t length = 0;
    char chunk[4096];
    while (body_from == std::string::npos || got.size() < body_from + length) {
      const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ADD_FAILURE() << "the console closed a new connection";
        return;
      }
      got.append(chunk, static_cast<std::size_t>(n));
      if (body_from == std::string::npos && got.find("\r\n\r\n") != std::string::npos) {
        body_from = got.find("\r\n\r\n") + 4;
        const std::size_t at = got.find("Content-Length: ");
        length = at < body_from ? std::stoul(got.substr(at + 16)) : 0;
      }
    }
    m_answered = got.starts_with("HTTP/1.1 200");
  }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  ~IdleConnection() { ::close(m_fd); }

  [[nodiscard]] bool answered() const { return m_answered; }
  // Whether the console has closed it meanwhile (it sends nothing else).
  [[nodiscard]] bool closed_by_console() const {
    pollfd p{m_fd, POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, 0) == 1 && ::recv(m_fd, &c, 1, MSG_PEEK) <= 0;
  }

 private:
  int m_fd;
  bool m_answered = false;
};

// A browser keeps six connections to a site open between requests; another
// browser or the metrics scraper must still be answered at once, not when
// an idle connection's keep-alive runs out and frees its thread.
TEST_F(ConsoleServer, IdleKeptAliveConnectionsDoNotStarveANewOne) {
  ConsoleProcess console(m_library.db());
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(console.port()));
    ASSERT_TRUE(idle.back()->answered()) << "connection " << i;
  }
  httplib::Client client(console.url());
  const auto answer = client.Get("/login");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Answered while every idle connection was still open.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_FALSE(idle[i]->closed_by_console()) << "connection " << i;
  }
}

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
  EXPECT_THAT(page->get_header_value("Set-Cookie"),
              AllOf(HasSubstr("HttpOnly"), HasSubstr("SameSite=Strict")));
  const auto live = client.Get("/live/overview");
  ASSERT_TRUE(live);
  EXPECT_THAT(live->body,
              AllOf(HasSubstr("<td>done</td><td class=\"n\">1</td>"), Not(HasSubstr("<html"))));

  httplib::Headers foreign = {{"Host", "rebound.example.com:" + std::to_string(console.port())}};
  for (const auto& [path, headers] : std::vector<std::pair<std::string, httplib::Headers>>{
           {"/", {}}, {"/static/console.js", {}}, {"/thumb?id=nothing", {}}, {"/", foreign}}) {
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
      {"no anti-forgery token",
       {{"Cookie", cookie}, {"Origin", origin}},
       "what=ids&id=a-failed&confirm=yes&expect=1",
       403},
      {"another session's token",
       {{"Cookie", "lorvane_console=0000"}, {"Origin", origin}},
       body,
       403},
      {"a foreign Origin", {{"Cookie", cookie}, {"Origin", "http://evil.example.com"}}, body, 403},
      {"no Origin", {{"Cookie", cookie}}, body, 403},
      {"a foreign Host",
       {{"Cookie", cookie},
        {"Origin", "http://evil.example.com:" + std::to_string(console.port())},
        {"Host", "evil.example.com:" + std::to_string(console.port())}},
       body,
       421},
  };
  for (const Case& c : cases) {
    const auto res =
        client.Post("/requeue", c.headers, c.body, "application/x-www-form-urlencoded");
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
  EXPECT_THAT(preview->body, AllOf(HasSubstr("would re-queue 2 assets"),
                                   HasSubstr("name=\"expect\" value=\"2\"")));
  EXPECT_EQ(m_library.status_of("a-failed"), "failed");
  // A count that no longer holds changes nothing either.
  const auto stale =
      client.Post("/requeue", guarded, "csrf=" + csrf + "&what=failed&confirm=yes&expect=1",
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

// Every card tells its asset's status; a failed asset's own page tells why
// it failed (the worker's record: reason, time, the passing failures before
// it), where its file is stored and its project.
TEST_F(ConsoleServer, ShowsEachAssetsStatusAndAFailedAssetsReason) {
  ConsoleAsset stored = asset("a-stored", "failed");
  stored.storage_path = "/srv/library/p-7/IMG_0042.jpg";
  stored.project = "p-7";
  m_library.add(stored);
  execute_sql(m_library.db(),
              "INSERT INTO asset_failures (asset_id, recorded_at, outcome, reason, model_version,"
              " transient_in_row) VALUES"
              " ('a-stored', '2026-12-17T09:00:00.000001Z', 'pending', 'station busy', 'm1', 1),"
              " ('a-stored', '2026-12-17T10:30:00.000002Z', 'failed', 'HTTP 400 from /v1/caption: "
              "bad <image>',"
              " 'm1', 2)");
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  for (const std::string path : {"/assets", "/search?q=picture"}) {
    const auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_THAT(
        res->body,
        AllOf(HasSubstr(">pending &middot; a-pending<"), HasSubstr(">done &middot; a-done<"),
              HasSubstr(">failed &middot; a-failed<"), Not(HasSubstr("(no status)"))))
        << path;
  }
  const auto page = client.Get("/asset?id=a-stored");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(
      page->body,
      AllOf(HasSubstr("<dt>status</dt><dd>failed</dd>"),
            HasSubstr("HTTP 400 from /v1/caption: bad &lt;image&gt;"),
            HasSubstr("failed at 2026-12-17T10:30:00.000002Z, after 2 passing failures in a row"),
            HasSubstr("<dt>project</dt><dd>p-7</dd>"), HasSubstr("/srv/library/p-7/IMG_0042.jpg"),
            HasSubstr("station busy")));
  const auto unrecorded = client.Get("/asset?id=a-done");
  ASSERT_TRUE(unrecorded);
  EXPECT_THAT(unrecorded->body,
              AllOf(HasSubstr("<dt>status</dt><dd>done</dd>"), Not(HasSubstr("<dt>reason"))));
}

// An empty failures list says so, in the singular or the plural it needs.
TEST_F(ConsoleServer, SaysWhenThereAreNoFailures) {
  execute_sql(m_library.db(), "UPDATE asset_ai SET status = 'done' WHERE status = 'failed'");
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  EXPECT_THAT(client.Get("/failures")->body,
              AllOf(HasSubstr("There are no failed assets."), Not(HasSubstr("No such asset"))));
  EXPECT_THAT(client.Get("/failures?reason=x")->body, HasSubstr("No asset matches."));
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
      {"",
       {"a-failed\"", "a-failed-2\"", "HTTP 500 from /v1/caption: &lt;script&gt;x&lt;/script&gt;"},
       {"<script>x", "a-pending\""}},
      {"?reason=caption+WAS", {"a-failed-2\"", "Caption was empty"}, {"a-failed\""}},
      {"?since=2000-01-01", {"a-failed\"", "a-failed-2\""}, {}},
      {"?since=2099-01-01T00:00:00Z", {"0 failed assets"}, {"a-failed\""}},
      {"?kind=requeued",
       {"a-pending\"", "station busy: HTTP 503", "1 passing failure in a row"},
       {"a-failed\""}},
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
  EXPECT_EQ(client.Get("/assets", {{"Authorization", "Bearer wrong-token-of-length"}})->status,
            303);
  EXPECT_EQ(
      client.Get("/live/overview", {{"Authorization", std::string("Bearer ") + k_token}})->status,
      200);

  const httplib::Headers origin = {{"Origin", console.url()}};
  const auto wrong = client.Post("/login", origin, "token=not-the-token-at-all",
                                 "application/x-www-form-urlencoded");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());
  EXPECT_EQ(
      client.Post("/login", "token=" + std::string(k_token), "application/x-www-form-urlencoded")
          ->status,
      403)
      << "the sign-in form needs the same Origin too";
  const auto signed_in = client.Post("/login", origin, "token=" + std::string(k_token),
                                     "application/x-www-form-urlencoded");
  EXPECT_EQ(signed_in->status, 303);
  const std::string cookie = session_cookie(signed_in);
  const auto page = client.Get("/", {{"Cookie", cookie}});
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("sign out"));
}

TEST_F(ConsoleServer, RefusesToListenOffTheLoopbackWithoutAToken) {
  const ToolRun run =
      run_tool(tool_path("lorvane-console"), {"--db", m_library.db(), "--listen", "0.0.0.0:0"},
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
                      "<svg viewBox=\"0 0 1 1\"><path d=\"M 0 0 L 1 "
                      "1&quot;/&gt;&lt;script&gt;alert(3)&lt;/script&gt;\"/>"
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

std::int64_t epoch_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The Prometheus text without the oldest asset's wait, which moves with
// the clock between two reads; that sample must be there all the same.
// The figures without the two that move with the moment of reading.
std::string without_the_wait(const std::string& text) {
  const std::string name = "lorvane_oldest_eligible_wait_seconds ";
  const std::string read_time = "lorvane_status_read_time_seconds ";
  std::string out;
  bool seen = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line =
        text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    if (line.rfind(name, 0) == 0) {
      seen = true;
    } else if (line.rfind(read_time, 0) == 0) {
    } else {
      out += line;
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return seen ? out : "(no " + name + "sample)\n" + out;
}

// A running worker sleeping its back-off after three re-queues in a row,
// its last failure holding markup, and one holding an asset.
PresenceRecord backing_off_worker(std::int64_t now) {
  PresenceRecord r;
  r.pid = 4242;
  r.started_at = now - 3600;
  r.provider = "LocalStationProvider model=lorvane_station";
  r.backoff_until = now + 120;
  r.transient_since = now - 300;
  r.transient_in_row = 3;
  r.last_failure = "station busy: <b onmouseover=alert(5)>HTTP 503</b>\x1b[2J";
  r.counts.done = 7;
  r.counts.requeued = 3;
  r.instance = "gpu1";
  return r;
}

PresenceRecord holding_worker(std::int64_t now, const std::string& asset_id) {
  PresenceRecord r;
  r.pid = 5151;
  r.started_at = now - 60;
  r.asset_id = asset_id;
  r.claimed_at = now - 5;
  r.counts.done = 1;
  return r;
}

// /metrics is lorvane-status --prometheus, read at the same moment, and
// needs the token as every page does (a scraper sends it as a Bearer).
TEST_F(ConsoleServer, ServesTheStatusMetricsToAScraperThatCarriesTheToken) {
  const std::int64_t now = epoch_now();
  const HeldPresence resting(m_library.db(), backing_off_worker(now));
  const HeldPresence busy(m_library.db(), holding_worker(now, "a-pending"));
  const EnvChanges env = {{"LORVANE_CONSOLE_TOKEN", k_token}};
  ConsoleProcess console(m_library.db(), env);
  httplib::Client client(console.url());
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> refused = {
      {"no token", {}, 401},
      {"a wrong token", {{"Authorization", "Bearer wrong-token-of-some-length"}}, 401},
      {"the token without its scheme", {{"Authorization", k_token}}, 401},
  };
  for (const Case& c : refused) {
    const auto res = client.Get("/metrics", c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer") << c.name;
    EXPECT_THAT(res->body, Not(HasSubstr("lorvane_assets"))) << c.name;
  }
  const auto res = client.Get("/metrics", {{"Authorization", std::string("Bearer ") + k_token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  const ToolRun status =
      run_tool(tool_path("lorvane-status"), {"--prometheus", "--db", m_library.db()}, env);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(without_the_wait(res->body), without_the_wait(status.out));
  EXPECT_THAT(res->body,
              AllOf(HasSubstr("lorvane_assets{status=\"failed\"} 2\n"),
                    HasSubstr("lorvane_workers{state=\"running\"} 2\n"),
                    HasSubstr("lorvane_worker_backing_off{worker=\"gpu1\"} 1\n"),
                    HasSubstr("lorvane_worker_requeues_in_row{worker=\"gpu1\"} 3\n"),
                    HasSubstr("lorvane_worker_pid{worker=\"gpu1\"} 4242\n"),
                    HasSubstr("lorvane_up 1\n"), HasSubstr("lorvane_build_info{version=\""),
                    Not(HasSubstr("pid=\"")), HasSubstr("lorvane_eligible_assets 1\n")));
}

// An unreadable database answers a scraper with lorvane_up 0 as plain
// text, never an HTML failure page.
TEST_F(ConsoleServer, MetricsOfAnUnreadableDatabaseSayItIsDown) {
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  std::filesystem::remove(m_library.db());
  write_file(m_library.db(), "not a database any more\n");
  const auto res = client.Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_THAT(res->body,
              AllOf(HasSubstr("lorvane_up 0\n"), HasSubstr("lorvane_status_read_time_seconds "),
                    Not(HasSubstr("<")), Not(HasSubstr("lorvane_assets"))));
}

// The overview's button pauses every worker (a change: the anti-forgery
// value is needed) and resumes them; every page says so meanwhile, as it
// says when every running worker waits for its station.
TEST_F(ConsoleServer, PausesAndResumesTheWorkersAndEveryPageSaysSo) {
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_THAT(page->body, HasSubstr("name=\"action\" value=\"pause\""));
  const std::string cookie = session_cookie(page);
  const std::string csrf = csrf_of(page->body);
  const httplib::Headers guarded = {{"Cookie", cookie}, {"Origin", console.url()}};
  const auto paused_row = [&] {
    return query_row(m_library.db(), "SELECT paused_by FROM worker_pause");
  };

  EXPECT_EQ(
      client.Post("/pause", guarded, "action=pause", "application/x-www-form-urlencoded")->status,
      403);
  EXPECT_FALSE(paused_row()) << "no anti-forgery value, no pause";
  const auto pause = client.Post("/pause", guarded, "csrf=" + csrf + "&action=pause",
                                 "application/x-www-form-urlencoded");
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->status, 303);
  ASSERT_TRUE(paused_row());
  EXPECT_EQ(paused_row()->at("paused_by"), "the console");
  for (const std::string path : {"/", "/assets", "/failures", "/asset?id=a-done"}) {
    const auto res = client.Get(path, {{"Cookie", cookie}});
    ASSERT_TRUE(res) << path;
    EXPECT_THAT(res->body, HasSubstr("class=\"banner problem\" role=\"status\">paused: since "))
        << path;
  }
  EXPECT_THAT(client.Get("/live/overview", {{"Cookie", cookie}})->body,
              AllOf(HasSubstr("name=\"action\" value=\"resume\""),
                    HasSubstr("nothing moves (the workers are paused)"),
                    Not(HasSubstr("at the last hour's rate"))));

  const auto resume = client.Post("/pause", guarded, "csrf=" + csrf + "&action=resume",
                                  "application/x-www-form-urlencoded");
  EXPECT_EQ(resume->status, 303);
  EXPECT_FALSE(paused_row());
  EXPECT_THAT(client.Get("/assets", {{"Cookie", cookie}})->body, Not(HasSubstr("banner")));

  // Every running worker waiting for its station: the status's own outage line.
  const HeldPresence resting(m_library.db(), backing_off_worker(epoch_now()));
  EXPECT_THAT(
      client.Get("/assets", {{"Cookie", cookie}})->body,
      HasSubstr("role=\"status\">outage: the running worker is waiting for the station, since "));
  EXPECT_THAT(client.Get("/live/overview", {{"Cookie", cookie}})->body,
              HasSubstr("nothing moves (every running worker is waiting for its station)"));
}

// Nobody signed in learns where the database is.
TEST_F(ConsoleServer, TheSignInPageDoesNotShowTheDatabasePath) {
  ConsoleProcess console(m_library.db(), {{"LORVANE_CONSOLE_TOKEN", k_token}});
  httplib::Client client(console.url());
  const auto res = client.Get("/login");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_THAT(res->body,
              AllOf(HasSubstr("Sign in"), Not(HasSubstr(m_library.db())),
                    Not(HasSubstr(std::filesystem::path(m_library.db()).filename().string()))));
}

// The assets page selects done assets for re-analysis as lorvane-requeue's
// --model-not and --done-before do, and re-queues them through the count.
TEST_F(ConsoleServer, AssetsPageSelectsDoneAssetsForReanalysis) {
  execute_sql(m_library.db(),
              "UPDATE asset_ai SET model_version = 'lorvane_v2' WHERE asset_id = 'a-done'");
  ConsoleAsset old_model = asset("a-old-model", "done");
  m_library.add(old_model);
  execute_sql(m_library.db(),
              "UPDATE asset_ai SET model_version = 'lorvane_v1' WHERE asset_id = 'a-old-model'");
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  client.set_url_encode(false);
  const auto page = client.Get("/assets?status=done&model_not=lorvane_v2");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, AllOf(HasSubstr("data-asset-id=\"a-old-model\""),
                                Not(HasSubstr("data-asset-id=\"a-done\"")),
                                HasSubstr("re-queue these 1 done assets for re-analysis")));
  EXPECT_THAT(client.Get("/assets?status=done&before=2024-05-01T11:00:00Z")->body,
              AllOf(HasSubstr("0 assets"), Not(HasSubstr("data-asset-id="))));
  EXPECT_EQ(client.Get("/assets?before=someday")->status, 400);

  const std::string cookie = session_cookie(page);
  const httplib::Headers guarded = {{"Cookie", cookie}, {"Origin", console.url()}};
  const std::string body = "csrf=" + csrf_of(page->body) + "&what=reanalyse&model_not=lorvane_v2";
  const auto preview = client.Post("/requeue", guarded, body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(preview);
  EXPECT_THAT(preview->body, AllOf(HasSubstr("would re-queue 1 asset"),
                                   HasSubstr("name=\"model_not\" value=\"lorvane_v2\"")));
  EXPECT_EQ(m_library.status_of("a-old-model"), "done");
  const auto done = client.Post("/requeue", guarded, body + "&confirm=yes&expect=1",
                                "application/x-www-form-urlencoded");
  EXPECT_THAT(done->body, HasSubstr("re-queued 1 asset (1 done)"));
  EXPECT_EQ(m_library.status_of("a-old-model"), "pending");
  EXPECT_EQ(m_library.status_of("a-done"), "done");
}

// Each running worker on the overview: the one sleeping its back-off says
// so, since when, its re-queues in a row and its last failure as text; the
// other what it holds.
TEST_F(ConsoleServer, OverviewShowsWhichRunningWorkerIsBackingOffAndWhy) {
  const std::int64_t now = epoch_now();
  const HeldPresence resting(m_library.db(), backing_off_worker(now));
  const HeldPresence busy(m_library.db(), holding_worker(now, "a-pending"));
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  const auto live = client.Get("/live/overview");
  ASSERT_TRUE(live);
  ASSERT_EQ(live->status, 200);
  const std::string& page = live->body;
  const std::size_t resting_at = page.find("pid 4242");
  const std::size_t busy_at = page.find("pid 5151");
  ASSERT_NE(resting_at, std::string::npos) << page;
  ASSERT_NE(busy_at, std::string::npos) << page;
  const std::string resting_item =
      page.substr(page.rfind("<li", resting_at),
                  page.find("</li>", resting_at) - page.rfind("<li", resting_at));
  const std::string busy_item = page.substr(
      page.rfind("<li", busy_at), page.find("</li>", busy_at) - page.rfind("<li", busy_at));
  EXPECT_THAT(
      resting_item,
      AllOf(HasSubstr("class=\"worker live backing-off\""), HasSubstr("backing off"),
            HasSubstr("waiting for the station since "), HasSubstr(", 3 re-queues: "),
            HasSubstr("station busy: &lt;b onmouseover=alert(5)&gt;HTTP 503&lt;/b&gt;\\x1b[2J"),
            HasSubstr("(next try in ")));
  EXPECT_THAT(page, AllOf(Not(HasSubstr("<b onmouseover")), Not(HasSubstr("\x1b"))));
  EXPECT_THAT(busy_item, AllOf(HasSubstr("class=\"worker live\""), HasSubstr("holding"),
                               HasSubstr("a-pending"), Not(HasSubstr("backing off"))));
}

// "eligible now" is the worker's own rule as lorvane-status reads it: with
// a lease, what a running worker holds waits even when its claim is old,
// and a fresh claim whose holder is gone is eligible at once.
TEST_F(ConsoleServer, EligibleNowLeavesOutWhatTheRunningWorkersHold) {
  const std::string fresh = store::format_iso_utc(
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
  ConsoleAsset held = asset("a-held-old-claim", "processing");
  m_library.add(held);
  for (const char* id : {"a-holder-gone-1", "a-holder-gone-2", "a-holder-unknown"}) {
    ConsoleAsset a = asset(id, "processing");
    a.updated_at = fresh;
    m_library.add(a);
  }
  {
    store::Connection con = store::connect(m_library.db());
    store::Transaction transaction(con);
    store::record_claim(con, "a-holder-gone-1", store::new_claim_id(), "777.lock");
    store::record_claim(con, "a-holder-gone-2", store::new_claim_id(), "778.lock");
    store::record_claim(con, "a-held-old-claim", store::new_claim_id(), "5151.lock");
    transaction.commit();
  }
  const HeldPresence busy(m_library.db(), holding_worker(epoch_now(), "a-held-old-claim"));
  const EnvChanges env = {{"LORVANE_PROCESSING_LEASE_SECONDS", "600"}};
  ConsoleProcess console(m_library.db(), env);
  httplib::Client client(console.url());
  const auto live = client.Get("/live/overview");
  ASSERT_TRUE(live);
  std::smatch shown;
  ASSERT_TRUE(
      std::regex_search(live->body, shown, std::regex("<strong id=\"eligible\">([0-9]+)</strong>")))
      << live->body;
  // The pending one and the two whose holder is gone.
  EXPECT_EQ(shown[1], "3");
  const ToolRun status =
      run_tool(tool_path("lorvane-status"), {"--json", "--db", m_library.db()}, env);
  ASSERT_EQ(status.status, 0) << status.err;
  const JsonValue report = parse_json(status.out);
  ASSERT_NE(report.find("eligible"), nullptr) << status.out;
  EXPECT_EQ(report.find("eligible")->as_int(), 3);
}

}  // namespace
}  // namespace lorvane::test
