// The console's pages in a real headless Chromium (Debian's chromium,
// driven by puppeteer-core from tests/tools/console_browser): the overview
// shows the database's counts and a live worker and refreshes in place; a
// failed asset re-queued from the page is pending in the database; stored
// markup runs nothing. Skipped when chromium, node or the npm packages
// (scripts/setup.sh --with-browser) are missing. With LORVANE_CONSOLE_
// SCREENSHOTS set to a folder, the walk leaves a screenshot of each page
// there (scripts/console_screenshots.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/tools/console_test_support.hpp"
#include "worker/common/json_reader.hpp"

namespace lorvane::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

const char* const k_browser_dir = LORVANE_SOURCE_DIR "/tests/tools/console_browser";

std::optional<std::string> chromium_path() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(candidate, X_OK) == 0) {
      return std::string(candidate);
    }
  }
  return std::nullopt;
}

std::string svg_unit(const std::string& d) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"><path d=\"" + d +
         "\"/></svg>";
}

TEST(ConsoleBrowser, ShowsTheQueueRequeuesFromThePageAndRunsNoStoredMarkup) {
  const auto chromium = chromium_path();
  if (!chromium) {
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh --with-browser)";
  }
  if (std::system("command -v node >/dev/null 2>&1") != 0 ||
      !std::filesystem::exists(std::string(k_browser_dir) + "/node_modules/puppeteer-core")) {
    GTEST_SKIP()
        << "node or puppeteer-core is missing (scripts/setup.sh --with-browser runs npm ci)";
  }
  ConsoleLibrary library;
  ConsoleAsset dog = asset("a-dog", "done");
  dog.caption = "a brown dog on green grass";
  dog.tags_json = "[\"dog\", \"grass\"]";
  dog.original_name = "brown-dog-on-grass.png";
  dog.storage_path = library.image("dog.png", 640, 480, 40, 160, 60);
  dog.segments = {
      {"dog", svg_unit("M 0.3 0.3 L 0.7 0.3 L 0.7 0.8 L 0.3 0.8 Z"),
       "{\"tag\": \"dog\", \"boxes\": [{\"x\": 0.28, \"y\": 0.28, \"w\": 0.44, \"h\": 0.54}]}"},
      {"grass", svg_unit("M 0 0.85 L 1 0.85 L 1 1 L 0 1 Z"), std::nullopt}};
  dog.updated_at = "2024-05-01T12:00:02Z";
  library.add(dog);
  ConsoleAsset marked = asset("a-marked", "done");
  marked.caption = "<script>window.__xss = 1</script><img src=x onerror=\"window.__xss = 2\">";
  marked.tags_json = "[\"<b onmouseover=alert(1)>tag</b>\"]";
  marked.original_name = "\"><svg onload=\"window.__xss=3\">.png";
  marked.storage_path = library.image("marked.png", 320, 240, 200, 200, 40);
  marked.segments = {{"<b onmouseover=alert(1)>tag</b>",
                      svg_unit("M 0 0 L 1 1&quot;/&gt;&lt;script&gt;window.__xss=4&lt;/script&gt;"),
                      std::nullopt}};
  marked.updated_at = "2024-05-01T12:00:01Z";
  library.add(marked);
  ConsoleAsset failed = asset("a-failed", "failed");
  failed.caption = "";
  failed.original_name = "broken.png";
  library.add(failed);
  library.record_outcome("a-failed", "failed", "HTTP 500 from /v1/caption: <b>model crashed</b>");
  library.add(asset("a-pending", "pending"));
  library.add(asset("a-held", "processing"));

  PresenceRecord worker;
  worker.pid = static_cast<std::int64_t>(::getpid());
  worker.started_at = 1765951200;
  worker.provider = "LocalStationProvider model=lorvane_station";
  worker.asset_id = "a-held";
  worker.claimed_at = 1765951260;
  const HeldPresence presence(library.db(), worker);
  // A second worker sleeping its back-off after re-queues in a row.
  PresenceRecord waiting;
  waiting.pid = worker.pid + 100000;
  waiting.started_at = 1765951200;
  waiting.provider = worker.provider;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  waiting.transient_since = now - 600;
  waiting.transient_in_row = 12;
  waiting.backoff_until = now + 3600;
  waiting.last_failure = "connection refused by <b>the station</b>";
  const HeldPresence waiting_presence(library.db(), waiting);

  ConsoleProcess console(library.db());
  std::string command = "cd '" + std::string(k_browser_dir) + "' && CONSOLE_URL='" + console.url() +
                        "' CHROMIUM='" + *chromium + "'";
  if (const char* shots = std::getenv("LORVANE_CONSOLE_SCREENSHOTS")) {
    command += " SCREENSHOT_DIR='" + std::filesystem::absolute(shots).string() + "'";
  }
  command += " node console_pages.mjs a-failed dog 2>&1";
  std::string output;
  {
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
      output.append(buf, n);
    }
    ASSERT_EQ(::pclose(pipe), 0) << output;
  }
  const JsonValue seen = parse_json(output.substr(output.rfind('{', output.find("\"counts\""))));
  const auto count = [&](const char* status) {
    return seen.find("counts")->find(status)->as_int();
  };
  EXPECT_EQ(count("done"), 2);
  EXPECT_EQ(count("failed"), 1);
  EXPECT_EQ(count("pending"), 1);
  EXPECT_EQ(count("processing"), 1);
  ASSERT_EQ(seen.find("workers")->as_array().size(), 2u) << output;
  EXPECT_THAT(seen.find("workers")->as_array()[0].as_string(),
              HasSubstr("running pid " + std::to_string(::getpid())));
  EXPECT_THAT(seen.find("workers")->as_array()[0].as_string(), HasSubstr("holding a-held"));
  EXPECT_THAT(seen.find("workers")->as_array()[1].as_string(),
              AllOf(HasSubstr("backing off: waiting for the station since "),
                    HasSubstr(", 12 re-queues: connection refused by <b>the station</b>")))
      << "the failure's text shown as text";
  EXPECT_TRUE(seen.find("refreshedInPlace")->as_bool());

  ASSERT_NE(seen.find("failedFields"), nullptr) << output;
  ASSERT_NE(seen.find("cardStatuses"), nullptr) << output;
  const JsonValue& fields = *seen.find("failedFields");
  ASSERT_TRUE(fields.find("status") && fields.find("reason") && fields.find("project")) << output;
  EXPECT_EQ(fields.find("status")->as_string(), "failed") << output;
  EXPECT_THAT(fields.find("reason")->as_string(),
              HasSubstr("HTTP 500 from /v1/caption: <b>model crashed</b>"))
      << "the failed asset's page tells the recorded reason, as text";
  EXPECT_EQ(fields.find("project")->as_string(), "project-1");
  const JsonValue& cards = *seen.find("cardStatuses");
  EXPECT_EQ(cards.find("a-dog")->as_string(), "done") << output;
  EXPECT_EQ(cards.find("a-failed")->as_string(), "pending") << "re-queued from the failures page";
  EXPECT_EQ(cards.find("a-held")->as_string(), "processing");

  EXPECT_THAT(seen.find("failedRow")->as_string(), HasSubstr("broken.png"));
  EXPECT_THAT(seen.find("failedRow")->as_string(),
              HasSubstr("HTTP 500 from /v1/caption: <b>model crashed</b>"))
      << "the worker's recorded reason, shown as text";
  EXPECT_THAT(seen.find("confirmation")->as_string(), HasSubstr("would re-queue 1 asset"));
  EXPECT_THAT(seen.find("requeued")->as_string(), HasSubstr("re-queued 1 asset (1 failed)"));
  EXPECT_EQ(library.status_of("a-failed"), "pending");

  EXPECT_EQ(seen.find("figures")->as_int(), 5);
  EXPECT_GE(seen.find("outlines")->as_int(), 2) << "the dog's outlines are drawn";
  for (const char* page : {"assets", "detail", "search"}) {
    const JsonValue& p = *seen.find(page);
    EXPECT_FALSE(p.find("xss")->as_bool()) << page;
    EXPECT_EQ(p.find("pathsWithMarkup")->as_int(), 0) << page;
    EXPECT_EQ(p.find("imgOnError")->as_int(), 0) << page;
    ASSERT_EQ(p.find("scripts")->as_array().size(), 1u) << page;
    EXPECT_EQ(p.find("scripts")->as_array()[0].as_string(), "/static/console.js") << page;
  }
  EXPECT_TRUE(seen.find("detailImageLoaded")->as_bool());
  EXPECT_THAT(seen.find("searchHits")->as_array(), Contains(JsonValue("a-dog")));
  EXPECT_EQ(seen.find("dialogs")->as_int(), 0);
  EXPECT_TRUE(seen.find("pageErrors")->as_array().empty()) << output;
}

}  // namespace
}  // namespace lorvane::test
