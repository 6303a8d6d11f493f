// lorvane-console against clients that do not play fair, over real
// sockets on the loopback: connections that trickle or say nothing, a
// request head without end, overlong form values and bodies, guessed
// tokens; and what it refuses to start with (a named pipe or a device as
// its database) or warns of (a token file others can read).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/tools/console_test_support.hpp"

namespace lorvane::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

const char* const k_token = "0123456789abcdef-console";

// A raw connection to the console, for requests no well-behaved client
// sends.
class RawConnection {
 public:
  explicit RawConnection(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { ::close(m_fd); }

  [[nodiscard]] bool connected() const { return m_connected; }

  // False once the console has closed the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What the console sends until it closes the connection or says nothing
  // for `quiet`.
  std::string receive(std::chrono::milliseconds quiet) {
    std::string got;
    char chunk[4096];
    for (;;) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
        return got;
      }
      const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        m_closed = true;
        return got;
      }
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }

  [[nodiscard]] bool closed() const { return m_closed; }

 private:
  int m_fd;
  bool m_connected = false;
  bool m_closed = false;
};

std::string head_for(int port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

class ConsoleLimits : public ::testing::Test {
 protected:
  void SetUp() override { m_library.add(asset("a-failed", "failed")); }

  ConsoleLibrary m_library;
};

// Connections that send a byte of their head now and then, or nothing,
// are no threads held: the console answers a real request beside hundreds
// of them.
TEST_F(ConsoleLimits, AnswersBesideManyTricklingAndSilentConnections) {
  ConsoleProcess console(m_library.db(), {{"LORVANE_CONSOLE_TOKEN", k_token}});
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 300; ++i) {
    held.push_back(std::make_unique<RawConnection>(console.port()));
    ASSERT_TRUE(held.back()->connected()) << i;
    if (i % 2 == 0) {
      ASSERT_TRUE(held.back()->send(head_for(console.port(), "/").substr(0, 1 + i % 20))) << i;
    }
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < held.size(); i += 2) {
      (void)held[i]->send("X");
    }
    httplib::Client client(console.url());
    client.set_read_timeout(5, 0);
    const auto res = client.Get("/login");
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200);
    const auto metrics =
        client.Get("/metrics", {{"Authorization", std::string("Bearer ") + k_token}});
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
  }
}

// A request head past its bound is refused and the connection closed;
// the console goes on answering.
TEST_F(ConsoleLimits, RefusesARequestHeadPastItsBound) {
  ConsoleProcess console(m_library.db());
  RawConnection flood(console.port());
  ASSERT_TRUE(flood.connected());
  std::string head = head_for(console.port(), "/login");
  bool sent = flood.send(head);
  const std::string line = "X-Filler: " + std::string(100, 'a') + "\r\n";
  for (int i = 0; i < 2000 && sent; ++i) {  // some 220 KiB in all
    sent = flood.send(line);
  }
  const std::string answer = flood.receive(std::chrono::seconds(5));
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 431"));
  httplib::Client client(console.url());
  const auto res = client.Get("/login");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// A connection must deliver its whole request within the deadline, however
// it spaces its bytes; one that does not is closed.
TEST_F(ConsoleLimits, ClosesAConnectionThatDeliversItsRequestTooSlowly) {
  ConsoleProcess console(m_library.db());
  RawConnection slow(console.port());
  ASSERT_TRUE(slow.connected());
  const std::string head =
      head_for(console.port(), "/login") + "X-Slow: " + std::string(40, 'a') + "\r\n\r\n";
  const auto started = Clock::now();
  std::size_t at = 0;
  while (at < head.size() && slow.send(head.substr(at, 1))) {
    ++at;
    (void)slow.receive(std::chrono::milliseconds(500));
    if (slow.closed()) {
      break;
    }
  }
  EXPECT_TRUE(slow.closed())
      << "the whole head went through, slowly, in "
      << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() << " s";
  EXPECT_LT(at, head.size());
}

// Values a parser would choke on never reach one: a query or form field
// over the bound is refused, a body over its bound too, and a long
// fraction of a second is read in one pass.
TEST_F(ConsoleLimits, RefusesOverlongFieldsAndBodies) {
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  client.set_url_encode(false);
  const auto page = client.Get("/failures");
  ASSERT_TRUE(page);
  const std::string set = page->get_header_value("Set-Cookie");
  const httplib::Headers session = {{"Cookie", set.substr(0, set.find(';'))},
                                    {"Origin", console.url()}};
  const std::string digits(40000, '7');
  struct Case {
    const char* name;
    std::function<httplib::Result()> request;
    std::vector<int> statuses;  // any of them
  };
  const std::vector<Case> cases = {
      {"a 40,000-digit since in the query",
       [&] { return client.Get("/failures?since=" + digits); },
       {414, 431}},
      {"a 4,000-digit since in the query",
       [&] { return client.Get("/failures?since=" + digits.substr(0, 4000)); },
       {400}},
      {"a 2,000-digit since in the query",
       [&] { return client.Get("/failures?since=" + digits.substr(0, 2000)); },
       {400}},
      {"a 2,000-digit fraction",
       [&] { return client.Get("/failures?since=2000-01-01T00:00:00." + digits.substr(0, 2000)); },
       {200}},
      {"a 40,000-digit since in a text body",
       [&] {
         return client.Post("/requeue", session, "what=failed&since=" + digits, "text/plain");
       },
       {400}},
      {"a body over 64 KiB",
       [&] {
         return client.Post("/requeue", session, "what=failed&x=" + std::string(70000, 'a'),
                            "text/plain");
       },
       {413}},
  };
  for (const Case& c : cases) {
    const auto res = c.request();
    ASSERT_TRUE(res) << c.name;
    EXPECT_THAT(c.statuses, ::testing::Contains(res->status)) << c.name;
  }
  EXPECT_EQ(m_library.status_of("a-failed"), "failed");
  const auto still = client.Get("/login");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

// A wrong token is answered late, later still when the same client tries
// again meanwhile; another client is answered as before.
TEST_F(ConsoleLimits, AnswersFailedSignInsLateWithoutHoldingOthersBack) {
  ConsoleProcess console(m_library.db(), {{"LORVANE_CONSOLE_TOKEN", k_token}});
  const httplib::Headers origin = {{"Origin", console.url()}};
  std::atomic<int> finished{0};
  std::vector<std::chrono::milliseconds> took(2);
  std::vector<int> statuses(2);
  std::vector<std::thread> guesses;
  const auto started = Clock::now();
  for (int i = 0; i < 2; ++i) {
    guesses.emplace_back([&, i] {
      httplib::Client client(console.url());
      const auto res =
          client.Post("/login", origin, "token=guess-number-" + std::to_string(i) + "-of-many",
                      "application/x-www-form-urlencoded");
      statuses[static_cast<std::size_t>(i)] = res ? res->status : -1;
      took[static_cast<std::size_t>(i)] =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      ++finished;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  httplib::Client other(console.url());
  const auto page = other.Get("/login");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(finished.load(), 0) << "the other client waited for the failed sign-ins";
  for (std::thread& t : guesses) {
    t.join();
  }
  EXPECT_EQ(statuses, (std::vector<int>{401, 401}));
  const auto first = std::min(took[0], took[1]);
  const auto second = std::max(took[0], took[1]);
  EXPECT_GE(first, std::chrono::milliseconds(500));
  EXPECT_GE(second - first, std::chrono::milliseconds(500))
      << "the second guess was not held behind the first";

  // A wrong Bearer token is a failed sign-in too; the right one still works.
  httplib::Client scraper(console.url());
  const auto bearer_started = Clock::now();
  const auto wrong = scraper.Get("/metrics", {{"Authorization", "Bearer not-the-token-at-all"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_GE(Clock::now() - bearer_started, std::chrono::milliseconds(500));
  const auto right = scraper.Get("/metrics", {{"Authorization", std::string("Bearer ") + k_token}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
}

TEST_F(ConsoleLimits, RefusesANamedPipeOrADeviceAsItsDatabase) {
  const std::string fifo = (m_library.dir() / "pipe.sqlite3").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string db;
    std::string said;
  };
  for (const Case& c : {Case{fifo, "it is a named pipe, not a database file"},
                        Case{"/dev/null", "it is a character device, not a database file"}}) {
    const ToolRun run =
        run_tool(tool_path("lorvane-console"), {"--db", c.db, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(run.status, 1) << c.db;
    EXPECT_THAT(run.err, HasSubstr("cannot read database " + c.db + ": " + c.said)) << c.db;
    EXPECT_THAT(run.out, Not(HasSubstr("serving"))) << c.db;
  }
}

// As ssh does for its keys: a token file others can read is named at
// start-up; a private one is not.
TEST_F(ConsoleLimits, WarnsWhenOthersCanReadTheTokenFile) {
  const std::string file = (m_library.dir() / "console.token").string();
  write_file(file, std::string(k_token) + "\n");
  for (const mode_t mode : {0644, 0604, 0600}) {
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    StartedTool console(
        tool_path("lorvane-console"), {"--db", m_library.db(), "--listen", "127.0.0.1:0"},
        {{"LORVANE_CONSOLE_TOKEN_FILE", file}, {"LORVANE_CONSOLE_TOKEN", std::nullopt}});
    const ToolRun run = console.signal_after(SIGTERM, std::chrono::milliseconds(1500));
    EXPECT_THAT(run.out, HasSubstr("(a token is required)")) << mode;
    if (mode == 0600) {
      EXPECT_THAT(run.err, Not(HasSubstr("warning"))) << mode;
    } else {
      EXPECT_THAT(run.err,
                  AllOf(HasSubstr("warning: the token file " + file + " can be read by others"),
                        HasSubstr("chmod 600")))
          << mode;
    }
  }
}

}  // namespace
}  // namespace lorvane::test
