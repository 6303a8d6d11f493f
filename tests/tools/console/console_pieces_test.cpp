// The console's pieces that decide who may do what and what reaches the
// page: the listening address and the token rule, the Host and Origin
// checks, the token comparison, cookies and bearer headers, form bodies,
// outline path data rewritten from its numbers, and the sessions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/console/console_options.hpp"
#include "tools/console/form_body.hpp"
#include "tools/console/request_guard.hpp"
#include "tools/console/session_table.hpp"
#include "tools/gallery/svg_outline.hpp"

namespace lorvane::console {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(ConsoleOptions, ReadsListenAddresses) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  for (const Case& c :
       {Case{"127.0.0.1:8470", "127.0.0.1", 8470}, Case{"[::1]:80", "::1", 80},
        Case{"0.0.0.0:0", "0.0.0.0", 0}, Case{"localhost:65535", "localhost", 65535}}) {
    const ListenAddress a = parse_listen(c.text);
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(listen_text(a), c.text);
  }
  for (const char* bad : {"127.0.0.1", ":8470", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:8o",
                          "::1:8470", "[::1:8470", "host:-1"}) {
    EXPECT_THAT([&] { (void)parse_listen(bad); },
                ThrowsMessage<ops::UsageError>(HasSubstr("--listen must be HOST:PORT")))
        << bad;
  }
}

TEST(ConsoleOptions, LoopbackIsTheOnlyPlaceWithoutAToken) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(is_loopback(host)) << host;
  }
  for (const char* host : {"0.0.0.0", "::", "192.168.1.4", "127.0.0.1.evil.com", "127.0.0",
                           "128.0.0.1", "localhost.evil.com"}) {
    EXPECT_FALSE(is_loopback(host)) << host;
  }
  const MapSettings none;
  EXPECT_THAT([&] { (void)read_console_options(parse_listen("0.0.0.0:8470"), "db", none); },
              ThrowsMessage<ops::OpsError>(
                  HasSubstr("refusing to listen on 0.0.0.0:8470 without a token")));
  EXPECT_FALSE(read_console_options(parse_listen("127.0.0.1:8470"), "db", none).token);

  MapSettings short_token;
  short_token.set("LORVANE_CONSOLE_TOKEN", "short");
  EXPECT_THAT([&] { (void)read_console_options(parse_listen("0.0.0.0:1"), "db", short_token); },
              ThrowsMessage<ops::OpsError>(HasSubstr("shorter than 16 characters")));
}

TEST(ConsoleOptions, TakesTheTokenFromAFileAndTheHostNames) {
  const test::TempDir dir;
  test::write_file(dir.file("token"), "  0123456789abcdef0123\nsecond line\n");
  test::write_file(dir.file("empty"), "\n");
  MapSettings settings;
  settings.set("LORVANE_CONSOLE_TOKEN_FILE", dir.file("token"));
  settings.set("LORVANE_CONSOLE_HOSTS", " Console.Example.org, ,lorvane.lan ");
  const ConsoleOptions o = read_console_options(parse_listen("0.0.0.0:8470"), "db", settings);
  EXPECT_EQ(o.token, "0123456789abcdef0123");
  EXPECT_EQ(o.host_names, (std::vector<std::string>{"console.example.org", "lorvane.lan"}));

  MapSettings empty;
  empty.set("LORVANE_CONSOLE_TOKEN_FILE", dir.file("empty"));
  EXPECT_THAT([&] { (void)read_console_options(parse_listen("127.0.0.1:1"), "db", empty); },
              ThrowsMessage<ops::OpsError>(HasSubstr("holds no token")));
  MapSettings missing;
  missing.set("LORVANE_CONSOLE_TOKEN_FILE", dir.file("nothing"));
  EXPECT_THAT([&] { (void)read_console_options(parse_listen("127.0.0.1:1"), "db", missing); },
              ThrowsMessage<ops::OpsError>(HasSubstr("cannot read the token file")));
}

// A token file that is no small regular file is refused at once, saying
// what it is (a named pipe never waits for a writer, /dev/zero is never read
// whole).
TEST(ConsoleOptions, TheTokenFileIsASmallRegularFile) {
  const test::TempDir dir;
  const std::string fifo = dir.file("token-pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.file("big-token");
  test::write_file(big, "0123456789abcdef0123\n" + std::string(2 * 1024 * 1024, 'x'));
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "it is a named pipe, not a regular file"},
      {"/dev/zero", "it is a character device, not a regular file"},
      {big, "it is larger than 1 MiB"},
  };
  for (const auto& [path, why] : cases) {
    MapSettings settings;
    settings.set("LORVANE_CONSOLE_TOKEN_FILE", path);
    EXPECT_THAT([&] { (void)read_console_options(parse_listen("127.0.0.1:1"), "db", settings); },
                ThrowsMessage<ops::OpsError>(
                    testing::StrEq("cannot read the token file " + path + ": " + why)));
  }
}

TEST(ConsoleGuard, AnswersOnlyToItsOwnHostNames) {
  ConsoleOptions loopback;
  loopback.listen = {"127.0.0.1", 8470};
  ConsoleOptions everywhere;
  everywhere.listen = {"0.0.0.0", 8470};
  everywhere.host_names = {"console.example.org"};
  struct Case {
    const char* host;
    bool on_loopback;
    bool on_every_address;
  };
  const Case cases[] = {
      {"127.0.0.1:8470", true, true},
      {"localhost:8470", true, false},
      {"LOCALHOST:8470", true, false},
      {"127.0.0.1:8471", false, false},
      {"127.0.0.1", false, false},  // port 80 implied
      {"evil.example.com:8470", false, false},
      {"localhost.evil.example.com:8470", false, false},
      {"console.example.org:8470", false, true},
      {"192.168.1.20:8470", false, true},
      {"[fe80::1]:8470", false, true},
      {"[fe80::1]8470", false, false},
      {"", false, false},
      {":8470", false, false},
      {"127.0.0.1:8470:1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_allowed(c.host, loopback), c.on_loopback) << c.host;
    EXPECT_EQ(host_allowed(c.host, everywhere), c.on_every_address) << c.host;
  }
}

TEST(ConsoleGuard, ChangesComeOnlyFromTheSameOrigin) {
  const char* host = "127.0.0.1:8470";
  EXPECT_TRUE(origin_allowed("http://127.0.0.1:8470", host));
  EXPECT_TRUE(origin_allowed("HTTP://127.0.0.1:8470", host));
  for (const char* origin : {"null", "http://127.0.0.1:8471", "https://127.0.0.1:8470",
                             "http://evil.example.com", "http://127.0.0.1:8470.evil.com", ""}) {
    EXPECT_FALSE(origin_allowed(std::string(origin), host)) << origin;
  }
  EXPECT_FALSE(origin_allowed(std::nullopt, host));
  EXPECT_FALSE(origin_allowed("http://", ""));
}

TEST(ConsoleGuard, ReadsTokensCookiesAndBearers) {
  EXPECT_TRUE(tokens_equal("abc", "abc"));
  EXPECT_TRUE(tokens_equal("", ""));
  for (const auto& [a, b] : {std::pair{"abc", "abd"}, std::pair{"abc", "ab"}, std::pair{"", "a"}}) {
    EXPECT_FALSE(tokens_equal(a, b)) << a << " " << b;
  }
  EXPECT_FALSE(tokens_equal(std::string_view("ab\0", 3), "ab"));

  EXPECT_EQ(cookie_value("a=1; lorvane_console=xyz; b=2", "lorvane_console"), "xyz");
  EXPECT_EQ(cookie_value("lorvane_console=first;lorvane_console=second", "lorvane_console"),
            "first");
  EXPECT_FALSE(cookie_value("xlorvane_console=1", "lorvane_console"));
  EXPECT_FALSE(cookie_value("", "lorvane_console"));

  EXPECT_EQ(bearer_token("Bearer 0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(bearer_token("bearer   tok "), "tok");
  for (const char* bad : {"Basic abc", "Bearer", "Bearer ", "Bearertok", ""}) {
    EXPECT_FALSE(bearer_token(bad)) << bad;
  }
}

TEST(ConsoleForm, DecodesFieldsAndRepeats) {
  const FormBody form("csrf=ab%2Bc&id=a-1&id=a+2&id=%E2%9C%93&empty=&flag&bad=%zz%4");
  EXPECT_EQ(form.value("csrf"), "ab+c");
  EXPECT_EQ(form.values("id"), (std::vector<std::string>{"a-1", "a 2", "\xE2\x9C\x93"}));
  EXPECT_EQ(form.value("empty"), "");
  EXPECT_TRUE(form.has("flag"));
  EXPECT_EQ(form.value("bad"), "%zz%4");
  EXPECT_FALSE(form.has("missing"));
  EXPECT_EQ(form.value("missing"), "");
}

TEST(ConsoleOutline, DrawsPathsOnlyFromTheirNumbers) {
  struct Case {
    const char* d;
    std::optional<std::string> drawn;
  };
  const Case cases[] = {
      {"M 0.5 0 L 1 0 L 1 1 L 0.5 1 Z", "M 0.5 0 L 1 0 L 1 1 L 0.5 1 Z"},
      {"M0,0L1-1.5e-1 .5.5z", "M 0 0 L 1 -0.15 0.5 0.5 z"},
      {"m+1 2h3v4C1 2 3 4 5 6", "m 1 2 h 3 v 4 C 1 2 3 4 5 6"},
      {"M 0 0 L 1 1\"/><script>alert(3)</script>", std::nullopt},
      {"M 0 0 L 1 1 onload", std::nullopt},
      {"M 1e999 0", std::nullopt},
      {"M . 1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops::path_from_numbers(c.d), c.drawn) << c.d;
  }
}

TEST(ConsoleSessions, KeepsABoundedNumberAndForgetsIdleOnes) {
  SessionTable table(2, 100);
  const Session a = table.open(false, 0);
  const Session b = table.open(true, 0);
  EXPECT_EQ(a.id.size(), 64u);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.csrf, a.id);
  ASSERT_TRUE(table.find(a.id, 10));  // a is now the most recent
  const Session c = table.open(false, 20);
  EXPECT_FALSE(table.find(b.id, 20)) << "the least recently seen goes first";
  EXPECT_EQ(table.find(a.id, 20)->csrf, a.csrf);
  EXPECT_FALSE(table.find(c.id, 200)) << "idle longer than allowed";
  table.close(a.id);
  EXPECT_FALSE(table.find(a.id, 21));
}

}  // namespace
}  // namespace lorvane::console
