// What the console reads from a real database and the image files: the
// overview's hours, rate and counts, and the bounded cache of reduced
// copies; and its re-embedding job, with the tiny test model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/tools/console_test_support.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/console/overview.hpp"
#include "tools/console/overview_page.hpp"
#include "tools/console/reembed_job.hpp"
#include "tools/console/thumbnail_cache.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/timestamps.hpp"

namespace lorvane::test {
namespace {

// A fixed "now" on a whole hour plus 30 minutes.
constexpr std::int64_t k_now = 1765971000;  // 2025-12-17T11:30:00Z

std::string at(std::int64_t seconds_ago) {
  return store::format_iso_utc(store::Microseconds(std::chrono::seconds(k_now - seconds_ago)) +
                               std::chrono::microseconds(250000));
}

TEST(ConsoleOverview, CountsEachAssetInTheHourOfItsLastChange) {
  const ConsoleLibrary library;
  struct Row {
    const char* id;
    const char* status;
    std::string updated_at;
  };
  const std::vector<Row> rows = {
      {"done-now", "done", at(60)},
      {"done-20m", "done", at(20 * 60)},
      {"done-50m", "done",
       at(50 * 60)},  // in the hour before the current one, and within the last hour
      {"done-host-form", "done", "2025-12-17 09:10:00"},
      {"failed-2h", "failed", at(2 * 3600)},
      {"done-3d", "done", at(3 * 86400)},  // before the plot
      {"pending-1", "pending", at(10)},
      {"pending-2", "pending", at(5)},
      {"processing", "processing", at(1)},
  };
  for (const Row& r : rows) {
    ConsoleAsset a = asset(r.id, r.status);
    a.updated_at = r.updated_at;
    library.add(a);
  }
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(library.db());
  const MapSettings settings;
  const console::Overview o = console::read_overview(db, settings, k_now);
  ASSERT_EQ(o.hours.size(), static_cast<std::size_t>(console::k_plotted_hours));
  EXPECT_EQ(console::iso_time(o.hours.back().start), "2025-12-17T11:00:00Z");
  EXPECT_EQ(console::iso_time(o.hours.front().start), "2025-12-15T12:00:00Z");
  const auto hour = [&](int from_end) { return o.hours[o.hours.size() - 1 - from_end]; };
  EXPECT_EQ(hour(0).done, 2);
  EXPECT_EQ(hour(1).done, 1);
  EXPECT_EQ(hour(2).done, 1) << "the host's time form counts too";
  EXPECT_EQ(hour(2).failed, 1);
  std::int64_t plotted = 0;
  for (const console::HourCount& h : o.hours) {
    plotted += h.done + h.failed;
  }
  EXPECT_EQ(plotted, 5) << "nothing from before the two days";

  EXPECT_EQ(o.done_last_hour, 3);
  EXPECT_EQ(o.queue.eligible, 3);
  ASSERT_TRUE(o.seconds_left);
  EXPECT_DOUBLE_EQ(*o.seconds_left, 3600.0) << "3 eligible at 3 an hour";
  EXPECT_EQ(o.without_embedding, 5) << "every done asset with a caption lacks one";
}

// The status counts and the done assets without tags come from one scan;
// the latter by the re-queue tool's rule: a null, blank or empty JSON array
// tag list, on done assets only.
TEST(ConsoleOverview, CountsTheDoneWithoutTagsByTheRequeueRule) {
  const ConsoleLibrary library;
  struct Row {
    const char* id;
    const char* status;
    std::optional<std::string> tags_json;
  };
  const std::vector<Row> rows = {
      {"done-empty", "done", "[]"},         {"done-spaced", "done", "[ ]"},
      {"done-null", "done", std::nullopt},  {"done-blank", "done", ""},
      {"done-tagged", "done", "[\"dog\"]"}, {"done-not-json", "done", "not json"},
      {"done-object", "done", "{}"},        {"failed-empty", "failed", "[]"},
      {"pending-empty", "pending", "[]"},   {"odd-empty", "archived", "[]"},
  };
  for (const Row& r : rows) {
    ConsoleAsset a = asset(r.id, r.status);
    a.tags_json = r.tags_json;
    library.add(a);
  }
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(library.db());
  const console::Overview o = console::read_overview(db, MapSettings(), k_now);
  EXPECT_EQ(o.queue.done_without_tags, 4);
  std::map<std::string, std::int64_t> counts;
  for (const ops::StatusCount& c : o.queue.counts) {
    counts[c.status.value_or("(null)")] = c.count;
  }
  EXPECT_EQ(counts,
            (std::map<std::string, std::int64_t>{
                {"pending", 1}, {"processing", 0}, {"done", 7}, {"failed", 1}, {"archived", 1}}));
  EXPECT_EQ(o.queue.total, 10);
}

// Read on two connections, the overview still tells the queue's own
// failure when the host's tables are missing, and nothing else.
TEST(ConsoleOverview, TellsMissingHostTablesAsTheStatusDoes) {
  TempDir dir;
  const std::string db = dir.file("worker-only.sqlite3");
  store::connect(db).close();
  ops::ReadOnlyDatabase opened = ops::ReadOnlyDatabase::open(db);
  EXPECT_THAT([&] { (void)console::read_overview(opened, MapSettings(), k_now); },
              ::testing::ThrowsMessage<ops::OpsError>(::testing::HasSubstr(
                  "table in " + db + ": the host application has not created its tables there")));
}

TEST(ConsoleOverview, GivesNoEstimateWithoutRecentWork) {
  const ConsoleLibrary library;
  ConsoleAsset old = asset("old", "done");
  old.updated_at = at(5 * 3600);
  library.add(old);
  library.add(asset("waiting", "pending"));
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(library.db());
  const console::Overview o = console::read_overview(db, MapSettings(), k_now);
  EXPECT_EQ(o.done_last_hour, 0);
  EXPECT_FALSE(o.seconds_left);
}

// An empty LORVANE_EMBEDDING_MODEL is a choice: the overview counts no
// asset "without an embedding" and offers no re-embedding, which could only
// fail; with a model both are there.
TEST(ConsoleOverview, OffersNoReembeddingWhenEmbeddingsAreOff) {
  const ConsoleLibrary library;
  library.add(asset("done", "done"));
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(library.db());
  const console::Overview off = console::read_overview(
      db,
      MapSettings(std::map<std::string, std::string, std::less<>>{{"LORVANE_EMBEDDING_MODEL", ""}}),
      k_now);
  EXPECT_FALSE(off.without_embedding);
  const std::string off_page =
      console::overview_live_html(off, console::ReembedProgress{}, "token");
  EXPECT_THAT(off_page, ::testing::HasSubstr("embeddings: off (LORVANE_EMBEDDING_MODEL is empty)"));
  EXPECT_THAT(off_page, ::testing::Not(::testing::HasSubstr("without an embedding")));
  EXPECT_THAT(off_page, ::testing::Not(::testing::HasSubstr("/reembed")));

  const console::Overview on =
      console::read_overview(db,
                             MapSettings(std::map<std::string, std::string, std::less<>>{
                                 {"LORVANE_EMBEDDING_MODEL", "org/model"}}),
                             k_now);
  const std::string on_page = console::overview_live_html(on, console::ReembedProgress{}, "token");
  EXPECT_THAT(on_page, ::testing::HasSubstr("done without an embedding of org/model"));
  EXPECT_THAT(on_page, ::testing::HasSubstr("action=\"/reembed\""));
}

TEST(ConsoleThumbnails, KeepsCopiesWithinItsBoundAndRemakesChangedFiles) {
  const ConsoleLibrary library;
  const std::string a = library.image("a.png", 800, 600, 200, 10, 10);
  const std::string b = library.image("b.png", 800, 600, 10, 200, 10);
  console::ThumbnailCache unbounded(1 << 20);
  const auto first = unbounded.get(a, 100);
  EXPECT_EQ(unbounded.get(a, 100), first) << "the same copy from the cache";
  EXPECT_EQ(unbounded.size_of(a)->width, 800);
  EXPECT_FALSE(unbounded.size_of(std::nullopt));

  // A bound of one copy: the second evicts the first.
  const std::size_t bound = std::max(first->size(), unbounded.get(b, 100)->size());
  console::ThumbnailCache one(bound);
  const auto kept = one.get(a, 100);
  EXPECT_EQ(one.kept_bytes(), first->size());
  (void)one.get(b, 100);
  EXPECT_LE(one.kept_bytes(), bound);
  EXPECT_NE(one.get(a, 100), kept) << "made again after it went";

  // A file replaced under the same path gets a new copy.
  const auto before = unbounded.get(b, 100);
  (void)library.image("b.png", 400, 100, 10, 10, 200);
  const auto after = unbounded.get(b, 100);
  EXPECT_NE(*after, *before);
  EXPECT_THAT([&] { (void)unbounded.get(library.dir().string() + "/files/none.png", 100); },
              ::testing::Throws<std::runtime_error>());
}

const std::string k_tiny_model = std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model";

// A library of done assets whose captions differ in length (so a batch pads
// them), one without a caption and one pending.
void add_captioned(const ConsoleLibrary& library, int count) {
  const std::vector<std::string> words = {"a",   "red",   "dog",  "runs", "over", "the",
                                          "wet", "grass", "near", "a",    "lake"};
  for (int i = 0; i < count; ++i) {
    ConsoleAsset a = asset("asset-" + std::to_string(1000 + i), "done");
    std::string caption = "picture " + std::to_string(i);
    for (int w = 0; w < 1 + (i * 7) % 10; ++w) {
      caption += " " + words[static_cast<std::size_t>(w + i) % words.size()];
    }
    a.caption = caption;
    library.add(a);
  }
  ConsoleAsset blank = asset("no-caption", "done");
  blank.caption = "";
  library.add(blank);
  library.add(asset("waiting", "pending"));
}

std::map<std::string, std::optional<std::string>> stored_embeddings(const ConsoleLibrary& library) {
  std::map<std::string, std::optional<std::string>> out;
  for (Row& row :
       query_rows(library.db(), "SELECT asset_id, model, dim, embedding FROM asset_embeddings")) {
    out[*row["asset_id"]] = row["model"].value_or("") + "|" + row["dim"].value_or("") + "|" +
                            row["embedding"].value_or("");
  }
  return out;
}

// The console's job does what lorvane-reembed does, through the same batch
// path: the same rows, byte for byte (captions encoded one at a time round
// a little differently), and its progress ends at every candidate.
TEST(ConsoleReembed, WritesWhatLorvaneReembedWritesAndShowsItsProgress) {
  constexpr int k_captions = 70;  // more than one batch of 64
  const ConsoleLibrary by_console;
  const ConsoleLibrary by_tool;
  add_captioned(by_console, k_captions);
  add_captioned(by_tool, k_captions);
  const ToolRun tool =
      run_tool(tool_path("lorvane-reembed"), {"--db", by_tool.db()},
               {{"LORVANE_EMBEDDING_MODEL", k_tiny_model}, {"HF_HUB_OFFLINE", "1"}});
  ASSERT_EQ(tool.status, 0) << tool.err;

  MapSettings settings;
  settings.set("LORVANE_EMBEDDING_MODEL", k_tiny_model);
  console::ReembedJob job(by_console.db(), settings);
  EXPECT_FALSE(job.progress().ran);
  ASSERT_EQ(job.start(), console::ReembedJob::Start::started);
  // A guard against a run that never ends, not a measure of its speed.
  for (int i = 0; i < 1200 && job.progress().running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const console::ReembedProgress progress = job.progress();
  ASSERT_FALSE(progress.running);
  EXPECT_TRUE(progress.ran);
  EXPECT_FALSE(progress.failed) << progress.outcome;
  EXPECT_EQ(progress.done, k_captions);
  EXPECT_EQ(progress.total, k_captions);
  EXPECT_THAT(progress.outcome,
              ::testing::StartsWith("re-embedded 70 of 70 captions with model '" + k_tiny_model));

  const auto written = stored_embeddings(by_console);
  ASSERT_EQ(written.size(), static_cast<std::size_t>(k_captions));
  EXPECT_EQ(written, stored_embeddings(by_tool));
}

}  // namespace
}  // namespace lorvane::test
