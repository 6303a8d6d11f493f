// The console's pages on a library of 150 failed assets, behind a token:
// every paged list walked page by page through its own links (each page
// full but the last, the last without a link onwards, no asset lost or
// shown twice), and every place a page shows the request's own text
// (form values, hidden fields, links, the messages that quote a wrong
// value) given a hostile text that must come back only escaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <set>

#include "tests/tools/console_test_support.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const k_token = "0123456789abcdef-console";

constexpr int k_failed = 150;
constexpr int k_requeued = 105;
constexpr int k_done = 3;
// The pages' sizes: the failures page lists 100 assets, the assets page 60.
constexpr std::size_t k_failures_page = 100;
constexpr std::size_t k_assets_page = 60;

// A text that ends an attribute, opens an element and starts a reference.
const std::string k_hostile = "\"><script>x</script>'&";
const std::string k_hostile_query = "%22%3E%3Cscript%3Ex%3C%2Fscript%3E%27%26";
const std::string k_hostile_escaped = "&quot;&gt;&lt;script&gt;x&lt;/script&gt;&#39;&amp;";

std::string numbered(const char* prefix, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s-%03d", prefix, n);
  return buf;
}

// The text of a page's href, as a browser follows it.
std::string unescape_href(std::string href) {
  std::string out;
  for (std::size_t i = 0; i < href.size(); ++i) {
    if (href.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 4;
    } else {
      out += href[i];
    }
  }
  return out;
}

std::string session_cookie(const httplib::Result& res) {
  const std::string set = res->get_header_value("Set-Cookie");
  return set.substr(0, set.find(';'));
}

std::string csrf_of(const std::string& page) {
  const std::string mark = "name=\"csrf\" value=\"";
  const std::size_t at = page.find(mark);
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t start = at + mark.size();
  return page.substr(start, page.find('"', start) - start);
}

// One library and one console for the whole suite: building 250 assets
// takes longer than the checks.
class ConsolePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_library = std::make_unique<ConsoleLibrary>();
    for (int i = 0; i < k_failed; ++i) {
      ConsoleAsset a = asset(numbered("f", i), "failed");
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2024-05-01T%02d:%02d:00Z", 10 + i / 60, i % 60);
      a.updated_at = stamp;
      s_library->add(a);
      s_library->record_outcome(a.id, "failed",
                                i % 2 == 0 ? "HTTP 500 from /v1/caption" : "caption was empty");
    }
    for (int i = 0; i < k_requeued; ++i) {
      const std::string id = numbered("r", i);
      s_library->add(asset(id, "pending"));
      s_library->record_outcome(id, "requeued", "station busy: HTTP 503");
    }
    for (int i = 0; i < k_done; ++i) {
      ConsoleAsset a = asset(numbered("d", i), "done");
      a.tags_json = "[\"dog\"]";
      a.caption = "a dog on a lawn";
      s_library->add(a);
    }
    s_console = std::make_unique<ConsoleProcess>(s_library->db(),
                                                 EnvChanges{{"LORVANE_CONSOLE_TOKEN", k_token}});
  }

  static void TearDownTestSuite() {
    s_console.reset();
    s_library.reset();
  }

  [[nodiscard]] static httplib::Client client() {
    httplib::Client c(s_console->url());
    c.set_url_encode(false);  // the queries as a browser sends them
    c.set_default_headers({{"Authorization", std::string("Bearer ") + k_token}});
    return c;
  }

  static std::unique_ptr<ConsoleLibrary> s_library;
  static std::unique_ptr<ConsoleProcess> s_console;
};

std::unique_ptr<ConsoleLibrary> ConsolePages::s_library;
std::unique_ptr<ConsoleProcess> ConsolePages::s_console;

std::vector<std::string> ids_matching(const std::string& page, const std::regex& row) {
  std::vector<std::string> ids;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator();
       ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

// The href of the page's link labelled `label` in its pages line; empty
// for none.
std::string page_link(const std::string& page, const std::string& label) {
  const std::size_t line = page.find("<p class=\"pages\">");
  if (line == std::string::npos) {
    return "";
  }
  const std::string pages = page.substr(line, page.find("</p>", line) - line);
  std::smatch m;
  if (!std::regex_search(pages, m, std::regex("<a href=\"([^\"]*)\">" + label + "</a>"))) {
    return "";
  }
  return unescape_href(m[1]);
}

TEST_F(ConsolePages, EveryPagedListReachesEachAssetOnceThroughItsLinks) {
  const std::regex failure_row("<tr data-asset-id=\"([^\"]+)\">");
  const std::regex asset_figure("<figure class=\"asset\" data-asset-id=\"([^\"]+)\">");
  std::set<std::string> failed;
  std::set<std::string> requeued;
  std::set<std::string> all;
  for (int i = 0; i < k_failed; ++i) {
    failed.insert(numbered("f", i));
  }
  for (int i = 0; i < k_requeued; ++i) {
    requeued.insert(numbered("r", i));
  }
  all = failed;
  all.insert(requeued.begin(), requeued.end());
  for (int i = 0; i < k_done; ++i) {
    all.insert(numbered("d", i));
  }
  struct Case {
    std::string first;
    const std::regex& row;
    std::size_t page_size;
    const std::set<std::string>& expected;
    // A filter each link onwards must keep.
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"/failures", failure_row, k_failures_page, failed, "kind=failed"},
      {"/failures?since=2000-01-01", failure_row, k_failures_page, failed, "since=2000-01-01"},
      {"/failures?kind=requeued", failure_row, k_failures_page, requeued, "kind=requeued"},
      {"/assets?status=failed", asset_figure, k_assets_page, failed, "status=failed"},
      {"/assets", asset_figure, k_assets_page, all, "/assets?"},
  };
  httplib::Client c = client();
  for (const Case& list : cases) {
    SCOPED_TRACE(list.first);
    std::multiset<std::string> seen;
    std::string url = list.first;
    const std::size_t pages = (list.expected.size() + list.page_size - 1) / list.page_size;
    std::vector<std::string> urls;
    for (std::size_t n = 0; !url.empty() && n <= pages; ++n) {
      urls.push_back(url);
      const auto res = c.Get(url);
      ASSERT_TRUE(res) << url;
      ASSERT_EQ(res->status, 200) << url;
      const std::vector<std::string> ids = ids_matching(res->body, list.row);
      const std::string next = page_link(res->body, "older &rarr;");
      if (n + 1 < pages) {
        EXPECT_EQ(ids.size(), list.page_size) << url;
        EXPECT_THAT(next, HasSubstr("page=" + std::to_string(n + 1))) << url << ": no link onwards";
        EXPECT_THAT(next, HasSubstr(list.kept)) << url;
      } else {
        EXPECT_EQ(ids.size(), list.expected.size() - (pages - 1) * list.page_size) << url;
        EXPECT_EQ(next, "") << url << ": the last page links onwards";
      }
      const std::string back = page_link(res->body, "&larr; newer");
      if (n == 0) {
        EXPECT_EQ(back, "") << url;
      } else {
        EXPECT_THAT(back, HasSubstr("page=" + std::to_string(n - 1))) << url;
      }
      seen.insert(ids.begin(), ids.end());
      url = next;
    }
    EXPECT_EQ(urls.size(), pages);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), list.expected);
    EXPECT_EQ(seen.size(), list.expected.size()) << "an asset shown on two pages";
  }
}

// Where the hostile text shows, and in what form.
struct Echo {
  std::string method;
  std::string target;  // path and query
  std::string form;    // a POST's fields (its csrf added)
  int status;
  // Texts the answer holds, k_hostile_escaped and k_hostile_query in place
  // of E and Q; none: the request's text is not shown.
  std::vector<std::string> shown;
};

std::string with_hostile(std::string text) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{E}", k_hostile_escaped},
                                    std::pair<std::string, std::string>{"{Q}", k_hostile_query}}) {
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

TEST_F(ConsolePages, EveryPlaceThatShowsTheRequestsTextEscapesIt) {
  const std::vector<Echo> cases = {
      {"GET",
       "/search?q={Q}",
       "",
       200,
       {"<input type=\"search\" name=\"q\" size=\"40\" value=\"{E}\">"}},
      {"GET", "/search?q=dog+{Q}", "", 200, {"value=\"dog {E}\"", "data-asset-id=\"d-000\""}},
      {"GET",
       "/failures?reason={Q}",
       "",
       200,
       {"<input type=\"text\" name=\"reason\" value=\"{E}\">",
        "whose reason holds &ldquo;{E}&rdquo;"}},
      {"GET", "/failures?kind=requeued&reason={Q}", "", 200, {"name=\"reason\" value=\"{E}\""}},
      {"GET", "/failures?since={Q}", "", 400, {"not &#39;{E}&#39;"}},
      {"GET", "/failures?kind={Q}&page={Q}", "", 200, {}},
      {"GET", "/failures?page=1&kind={Q}&reason=caption", "", 200, {}},
      {"GET",
       "/assets?project={Q}&tag={Q}",
       "",
       200,
       {"name=\"project\" value=\"{E}\"", "name=\"tag\" value=\"{E}\""}},
      {"GET",
       "/assets?status=done&model_not={Q}",
       "",
       200,
       {"<input type=\"text\" name=\"model_not\" value=\"{E}\">",
        "<input type=\"hidden\" name=\"model_not\" value=\"{E}\">"}},
      {"GET",
       "/assets?status=failed&model_not={Q}",
       "",
       200,
       {"model_not={Q}&amp;page=1\">older &rarr;"}},
      {"GET", "/assets?status={Q}&page={Q}&notags={Q}", "", 200, {}},
      {"GET", "/assets?before={Q}", "", 400, {"not &#39;{E}&#39;"}},
      {"GET", "/asset?id={Q}", "", 404, {}},
      {"GET", "/thumb?id={Q}", "", 404, {}},
      {"GET", "/thumb?id=f-000&side={Q}", "", 404, {}},
      {"POST", "/requeue", "what=failed&since={Q}", 400, {"not &#39;{E}&#39;"}},
      {"POST",
       "/requeue",
       "what=reanalyse&model_not={Q}",
       200,
       {"<input type=\"hidden\" name=\"model_not\" value=\"{E}\">"}},
      {"POST", "/requeue", "what=reanalyse&model_not=m&before={Q}", 400, {"not &#39;{E}&#39;"}},
      {"POST", "/requeue", "what=reanalyse&model_not=m&project={Q}", 200, {}},
      {"POST",
       "/requeue",
       "what=ids&id=f-001&id={Q}",
       500,
       {"no such asset: {E}; nothing changed"}},
      {"POST", "/requeue", "what={Q}", 400, {}},
      {"POST", "/pause", "action={Q}", 400, {}},
  };
  httplib::Client c = client();
  const httplib::Headers origin = {{"Origin", s_console->url()}};
  const auto signed_in = c.Post("/login", origin, std::string("token=") + k_token,
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 303);
  const httplib::Headers session = {{"Origin", s_console->url()},
                                    {"Cookie", session_cookie(signed_in)}};
  const std::string csrf = csrf_of(c.Get("/", session)->body);
  ASSERT_FALSE(csrf.empty());
  const std::string before = read_file(s_library->db());
  for (const Echo& e : cases) {
    const std::string target = with_hostile(e.target);
    SCOPED_TRACE(e.method + " " + target + " " + e.form);
    const auto res = e.method == "GET"
                         ? c.Get(target, session)
                         : c.Post(target, session, with_hostile(e.form) + "&csrf=" + csrf,
                                  "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, e.status) << res->body;
    for (const std::string& text : e.shown) {
      EXPECT_THAT(res->body, HasSubstr(with_hostile(text)));
    }
    // Nothing of it as markup: no element opened, no attribute ended.
    EXPECT_THAT(res->body, Not(HasSubstr("<script>x")));
    EXPECT_THAT(res->body, Not(HasSubstr("\"><script")));
    EXPECT_THAT(res->body, Not(HasSubstr("&quot;&gt;<")));
    EXPECT_THAT(res->body, Not(HasSubstr("\"&gt;&lt;script")));
    EXPECT_THAT(res->body, Not(HasSubstr("'&<")));
  }
  EXPECT_EQ(s_library->status_of("f-001"), "failed") << "a confirmation changed the database";
  EXPECT_EQ(read_file(s_library->db()), before);
}

}  // namespace
}  // namespace lorvane::test
