// The console's route table walked against the running program: every
// route but the open ones refuses a request without the token, every
// change refuses a form without its anti-forgery token, and no GET changes
// the database. A route added to the table is walked with the others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <optional>
#include <set>

#include "tests/tools/console_test_support.hpp"
#include "tools/console/route_table.hpp"

namespace lorvane::test {
namespace {

using console::Access;
using console::Forgery;
using console::Method;
using console::Route;
using ::testing::HasSubstr;

const char* const k_token = "0123456789abcdef-console";

// Every route, written out apart from the table, with what a request
// without the token gets: 303 to /login for a page, 401 for the rest, 0
// for the open ones. A route added to the table, dropped from it or opened
// there fails here until this list says so too.
struct Refusal {
  std::string_view method;
  std::string_view path;
  int status;
};
const Refusal k_refusals[] = {
    {"GET", "/", 303},
    {"GET", "/live/overview", 401},
    {"GET", "/metrics", 401},
    {"GET", "/failures", 303},
    {"GET", "/assets", 303},
    {"GET", "/asset", 303},
    {"GET", "/search", 303},
    {"GET", "/thumb", 401},
    {"GET", "/login", 0},
    {"GET", "/static/console.js", 0},
    {"GET", "/static/console.css", 0},
    {"POST", "/login", 0},
    {"POST", "/logout", 401},
    {"POST", "/requeue", 401},
    {"POST", "/reembed", 401},
    {"POST", "/pause", 401},
};

// The refusal the list above gives the route; nothing for a route the
// list lacks.
std::optional<int> listed_refusal(const Route& route) {
  for (const Refusal& r : k_refusals) {
    if (r.method == console::method_name(route.method) && r.path == route.path) {
      return r.status;
    }
  }
  return std::nullopt;
}

// A query that makes each GET do its real work on the fixture's library.
std::string example_query(std::string_view path) {
  if (path == "/asset" || path == "/thumb") {
    return "?id=a-pictured";
  }
  if (path == "/failures") {
    return "?since=2000-01-01";
  }
  if (path == "/search") {
    return "?q=dog";
  }
  if (path == "/assets") {
    return "?status=failed";
  }
  return "";
}

// The form each change would carry but for its anti-forgery token: a
// change that went through would show in the database.
std::string example_form(std::string_view path) {
  if (path == "/requeue") {
    return "what=failed&confirm=yes&expect=1";
  }
  return "";
}

std::string session_cookie(const httplib::Result& res) {
  const std::string set = res->get_header_value("Set-Cookie");
  return set.substr(0, set.find(';'));
}

class ConsoleRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleAsset pictured = asset("a-pictured", "done");
    pictured.tags_json = "[\"dog\"]";
    pictured.storage_path = m_library.image("p.png", 64, 48, 200, 10, 10);
    m_library.add(pictured);
    m_library.add(asset("a-failed", "failed"));
    m_library.record_outcome("a-failed", "failed", "HTTP 500 from /v1/caption");
  }

  // The database's bytes and the worker's tables' rows.
  [[nodiscard]] std::string database_state() const {
    std::string state = read_file(m_library.db());
    for (const auto& row : query_rows(
             m_library.db(), "SELECT asset_id, status, updated_at FROM asset_ai ORDER BY 1")) {
      for (const auto& [column, value] : row) {
        state += column + "=" + value.value_or("NULL") + ";";
      }
    }
    return state;
  }

  ConsoleLibrary m_library;
};

TEST(ConsoleRouteTable, KeepsItsRulesByConstruction) {
  std::set<std::pair<Method, std::string_view>> seen;
  for (const Route& route : console::console_routes()) {
    const std::string name =
        std::string(console::method_name(route.method)) + " " + std::string(route.path);
    EXPECT_TRUE(seen.emplace(route.method, route.path).second) << name << " twice";
    EXPECT_EQ(console::route_for(console::method_name(route.method), route.path), &route) << name;
    if (route.method == Method::get) {
      EXPECT_EQ(route.forgery, Forgery::none) << name;
    } else if (route.access != Access::open) {
      EXPECT_EQ(route.forgery, Forgery::anti_forgery)
          << name << ": a change needs the anti-forgery token";
    }
    if (route.access == Access::open) {
      // Only the sign-in and what its page needs.
      EXPECT_TRUE(route.path == "/login" || route.path.starts_with("/static/")) << name;
    }
  }
  EXPECT_EQ(console::route_for("GET", "/requeue"), nullptr);
  EXPECT_EQ(console::route_for("PUT", "/"), nullptr);
}

TEST(ConsoleRouteTable, HoldsTheRoutesListedWithTheirAccess) {
  std::set<std::pair<std::string_view, std::string_view>> in_table;
  for (const Route& route : console::console_routes()) {
    const std::string name =
        std::string(console::method_name(route.method)) + " " + std::string(route.path);
    in_table.emplace(console::method_name(route.method), route.path);
    const auto refusal = listed_refusal(route);
    ASSERT_TRUE(refusal) << name << " is not in the list of routes";
    const int by_table = route.access == Access::open   ? 0
                         : route.access == Access::page ? 303
                                                        : 401;
    EXPECT_EQ(by_table, *refusal) << name;
  }
  for (const Refusal& r : k_refusals) {
    EXPECT_TRUE(in_table.contains({r.method, r.path}))
        << r.method << " " << r.path << " is not in the table";
  }
}

TEST_F(ConsoleRoutes, EveryRouteButTheOpenOnesRefusesARequestWithoutTheToken) {
  ConsoleProcess console(m_library.db(), {{"LORVANE_CONSOLE_TOKEN", k_token}});
  httplib::Client client(console.url());
  const httplib::Headers origin = {{"Origin", console.url()}};
  // A session the console made, never signed in.
  const auto login = client.Get("/login");
  ASSERT_TRUE(login);
  const std::string unsigned_session = session_cookie(login);
  ASSERT_THAT(unsigned_session, HasSubstr("="));
  const std::vector<httplib::Headers> without_token = {
      {},
      {{"Cookie", "lorvane_console=0000"}},
      {{"Cookie", unsigned_session}},
      {{"Authorization", "Bearer 0123456789abcdef-consolf"}},
  };
  for (const Route& route : console::console_routes()) {
    const std::string path(route.path);
    // The refusal comes from the list written out above, not from the
    // table, so a route opened in the table by mistake fails here.
    const auto listed = listed_refusal(route);
    ASSERT_TRUE(listed) << path;
    for (const httplib::Headers& extra : without_token) {
      httplib::Headers headers = origin;
      headers.insert(extra.begin(), extra.end());
      const auto res =
          route.method == Method::get
              ? client.Get(path + example_query(path), headers)
              : client.Post(path, headers, example_form(path), "application/x-www-form-urlencoded");
      ASSERT_TRUE(res) << path;
      if (*listed == 0) {
        // Answered by its handler (a wrong sign-in is its own 401), not
        // refused for the missing token.
        EXPECT_FALSE(res->has_header("WWW-Authenticate")) << path;
        EXPECT_NE(res->get_header_value("Location"), "/login") << path;
        EXPECT_NE(res->status, 403) << path;
        continue;
      }
      if (*listed == 303) {
        EXPECT_EQ(res->status, 303) << path;
        EXPECT_EQ(res->get_header_value("Location"), "/login") << path;
      } else {
        EXPECT_EQ(res->status, 401) << path;
        EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer") << path;
      }
      EXPECT_THAT(res->body, ::testing::Not(HasSubstr("a-pictured"))) << path;
      EXPECT_NE(res->get_header_value("Content-Type"), "image/jpeg") << path;
    }
  }
  EXPECT_EQ(m_library.status_of("a-failed"), "failed");
}

TEST_F(ConsoleRoutes, EveryChangeRefusesAFormWithoutItsAntiForgeryToken) {
  ConsoleProcess console(m_library.db(), {{"LORVANE_CONSOLE_TOKEN", k_token}});
  httplib::Client client(console.url());
  const httplib::Headers origin = {{"Origin", console.url()}};
  const auto signed_in = client.Post("/login", origin, "token=" + std::string(k_token),
                                     "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 303);
  const httplib::Headers session = {{"Origin", console.url()},
                                    {"Cookie", session_cookie(signed_in)}};
  const std::string before = database_state();
  int changes = 0;
  for (const Route& route : console::console_routes()) {
    if (route.forgery != Forgery::anti_forgery) {
      continue;
    }
    ++changes;
    const std::string path(route.path);
    for (const std::string& csrf : {std::string(), std::string("&csrf=0000")}) {
      const auto res = client.Post(path, session, example_form(path) + csrf,
                                   "application/x-www-form-urlencoded");
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 403) << path << csrf;
      EXPECT_THAT(res->body, HasSubstr("anti-forgery")) << path;
    }
  }
  EXPECT_GE(changes, 3);
  EXPECT_EQ(database_state(), before);
  // Still signed in: the refused sign-out did nothing either.
  EXPECT_EQ(client.Get("/", {{"Cookie", session_cookie(signed_in)}})->status, 200);
}

TEST_F(ConsoleRoutes, NoGetChangesTheDatabase) {
  ConsoleProcess console(m_library.db());
  httplib::Client client(console.url());
  const std::string before = database_state();
  for (const Route& route : console::console_routes()) {
    if (route.method != Method::get) {
      continue;
    }
    const std::string path(route.path);
    const auto res = client.Get(path + example_query(path));
    ASSERT_TRUE(res) << path;
    EXPECT_LT(res->status, 500) << path << ": " << res->body;
    EXPECT_EQ(database_state(), before) << path;
  }
}

}  // namespace
}  // namespace lorvane::test
