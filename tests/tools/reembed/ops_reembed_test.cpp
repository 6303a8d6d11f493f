// lorvane-reembed run as a program with the tiny test model: which assets
// get an embedding, in the worker's own form; a model that cannot be loaded;
// progress on a pipe and on a terminal; a run interrupted or killed at a
// random moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/connection.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The model's path doubles as its identifier: it is passed in LORVANE_EMBEDDING_MODEL and expected
// back verbatim in the model column of each written row.
const std::string k_tiny_model = std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model";

// A stored blob holds the same vector as `expected`, a blob the worker
// would store: as many values, each within 1e-6 (the tool encodes its
// captions in batches, whose sums round a little differently).
MATCHER_P(HoldsTheVectorOf, expected, "holds the same float32 values within 1e-6") {
  // arg is the optional embedding column of a row, so a null column fails the match just as a blob
  // of the wrong length does.
  const std::optional<std::string>& blob = arg;
  if (!blob || blob->size() != expected.size()) {
    *result_listener << "a blob of " << (blob ? std::to_string(blob->size()) : "no")
                     << " bytes, not " << expected.size();
    return false;
  }
  // Walks the bytes four at a time and reads each group as one float32 through memcpy; the 128
  // bytes of a complete row give the tiny model's 32 values.
  for (std::size_t i = 0; i + 4 <= expected.size(); i += 4) {
    float stored = 0;
    float wanted = 0;
    std::memcpy(&stored, blob->data() + i, 4);
    std::memcpy(&wanted, expected.data() + i, 4);
    // The comparison is a negated <=, so a NaN on either side fails instead of passing.
    if (!(std::fabs(stored - wanted) <= 1e-6f)) {
      *result_listener << "value " << i / 4 << " is " << stored << ", not " << wanted;
      return false;
    }
  }
  return true;
}

// The blob the worker would store for `caption` with the tiny model.
class WorkerBlobs {
 public:
  // Loads the tiny model once with no settings. Each call embeds a single caption the way the
  // worker does, and this is the reference the tool's batched output is held to.
  WorkerBlobs() : m_model(enrich::load_embedding_model(k_tiny_model, MapSettings{})) {}
  std::string operator()(const std::string& caption) const {
    return enrich::embed_caption(*m_model, k_tiny_model, caption).blob;
  }

 private:
  std::unique_ptr<enrich::embedding::SentenceEncoder> m_model;
};

class Reembed : public ::testing::Test {
 protected:
  void SetUp() override { create_host_database(m_db); }

  void add(const std::string& id, const char* status, Text caption) {
    AiRow ai;
    ai.status = status;
    ai.caption = std::move(caption);
    insert_asset(m_db, AssetRow{.id = id}, ai);
  }

  // Writes the row through the worker's own upsert, then stamps it with a fixed old time, so a
  // test can tell from updated_at whether the tool rewrote it.
  void embed(const std::string& id, const std::string& model, std::int64_t dim,
             const std::string& blob, const std::string& updated_at) {
    store::Connection con = store::connect(m_db);
    store::upsert_embedding_row(con, id, model, dim, blob);
    execute_sql(m_db, "UPDATE asset_embeddings SET updated_at = '" + updated_at +
                          "' WHERE asset_id = '" + id + "'");
  }

  // Every run targets the fixture's database and the tiny model, so callers pass only the tool's
  // own options.
  ToolRun reembed(std::vector<std::string> args, EnvChanges env = {}) {
    args.insert(args.begin(), {"--db", m_db});
    env.emplace("LORVANE_EMBEDDING_MODEL", k_tiny_model);
    return run_tool(tool_path("lorvane-reembed"), args, env);
  }

  std::map<std::string, Row> embeddings() {
    std::map<std::string, Row> out;
    for (Row& row : query_rows(m_db, "SELECT * FROM asset_embeddings")) {
      out[*row["asset_id"]] = row;
    }
    return out;
  }

  // One asset of each kind the tool must tell apart.
  void add_library() {
    // Three assets need a new embedding: one with no row at all, one with a row of another model,
    // and one with a row of this model whose 10 bytes are not the 32 × 4 = 128 of a complete one.
    // this-model's 128 zero bytes count as usable and are kept. Empty and null captions, failed
    // assets and pending assets are never candidates.
    add("no-embedding", "done", "a dog on a sofa");
    add("other-model", "done", "a red car");
    embed("other-model", "some/other-model", 3, std::string(12, '\1'), "2000-01-01 00:00:00");
    add("this-model", "done", "a cat on a chair");
    embed("this-model", k_tiny_model, 32, std::string(128, '\0'), "2000-01-01 00:00:00");
    add("broken-row", "done", "a bird over a lake");
    embed("broken-row", k_tiny_model, 32, std::string(10, '\0'), "2000-01-01 00:00:00");
    add("empty-caption", "done", "");
    add("null-caption", "done", std::nullopt);
    add("failed", "failed", "a caption kept from before");
    add("pending", "pending", "another caption");
  }

  TempDir m_dir;
  std::string m_db = m_dir.file("library.sqlite3");
  WorkerBlobs m_blobs;
};

// Without options only the three unusable rows are written, leaving 4 rows. Each must hold the
// worker's vector, name the model, have dim 32 and carry a fresh stamp.
TEST_F(Reembed, EmbedsTheDoneCaptionsWithoutAUsableEmbeddingOfTheModel) {
  add_library();
  const ToolRun run = reembed({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("re-embedded 3 of 3 captions with model '" + k_tiny_model +
                                 "' (32 values each) in "));
  auto rows = embeddings();
  EXPECT_EQ(rows.size(), 4u);
  for (const auto& [id, caption] :
       std::map<std::string, std::string>{{"no-embedding", "a dog on a sofa"},
                                          {"other-model", "a red car"},
                                          {"broken-row", "a bird over a lake"}}) {
    EXPECT_EQ(rows[id]["model"], k_tiny_model) << id;
    EXPECT_EQ(rows[id]["dim"], "32") << id;
    EXPECT_THAT(rows[id]["embedding"], HoldsTheVectorOf(m_blobs(caption))) << id;
    EXPECT_NE(rows[id]["updated_at"], "2000-01-01 00:00:00") << id;
  }
  // The usable row of this model keeps both its old stamp and its zero blob.
  EXPECT_EQ(rows["this-model"]["updated_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(rows["this-model"]["embedding"], std::string(128, '\0'));

  // Everything now has an embedding, so --missing finds no candidate and says so on standard
  // output.
  const ToolRun again = reembed({"--missing"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "nothing to re-embed: every done asset with a caption has an embedding of "
            "model '" +
                k_tiny_model + "'\n");
}

TEST_F(Reembed, AllReplacesEveryDoneCaptionsEmbedding) {
  add_library();
  // --all also replaces this-model's zero vector, which makes 4 captions, here written in batches
  // of 2.
  const ToolRun run = reembed({"--all", "--batch", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("re-embedded 4 of 4 captions"));
  auto rows = embeddings();
  EXPECT_THAT(rows["this-model"]["embedding"], HoldsTheVectorOf(m_blobs("a cat on a chair")));
  EXPECT_EQ(rows.count("empty-caption") + rows.count("null-caption") + rows.count("failed") +
                rows.count("pending"),
            0u);
}

TEST_F(Reembed, NothingToDoWithoutCaptions) {
  add("empty-caption", "done", "");
  // An empty caption does not count as a caption, so even --all has nothing to do and exits with
  // 0.
  const ToolRun run = reembed({"--all"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "nothing to re-embed: no done asset has a caption\n");
}

TEST_F(Reembed, MakesTheWorkersTablesWhenTheWorkerNeverRan) {
  add("a", "done", "a dog");
  // The fixture makes only the host's tables. The tool must create the worker's tables,
  // asset_segments among them, before it writes.
  const ToolRun run = reembed({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(embeddings()["a"]["embedding"], HoldsTheVectorOf(m_blobs("a dog")));
  EXPECT_TRUE(query_row(m_db, "SELECT 1 AS x FROM sqlite_master WHERE name = 'asset_segments'"));
}

// There are three ways the model fails to load: an empty identifier; no variable at all, which
// falls back to a default identifier; and a path to nothing. HF_HOME points at an empty directory
// and the other cache variables are unset, so the default cannot be found in the machine's cache.
TEST_F(Reembed, AModelThatCannotBeLoadedWritesNothing) {
  add("a", "done", "a dog");
  struct Case {
    std::optional<std::string> model;
    const char* reason;
  };
  TempDir empty_cache;
  for (const Case& c :
       {Case{"", "cannot load the embedding model '': empty model identifier; nothing written"},
        Case{std::nullopt,
             "cannot load the embedding model 'sentence-transformers/all-MiniLM-L6-v2': model "
             "sentence-transformers/all-MiniLM-L6-v2 is not in "},
        Case{m_dir.file("no-such-model"), "cannot load the embedding model '"}}) {
    // The snapshot covers the directory that holds the database, so comparing it shows the file
    // untouched by the failed run.
    const auto before = snapshot(m_dir.path());
    const ToolRun run = run_tool(tool_path("lorvane-reembed"), {"--db", m_db},
                                 {{"LORVANE_EMBEDDING_MODEL", c.model},
                                  {"HF_HOME", empty_cache.path().string()},
                                  {"HF_HUB_CACHE", std::nullopt},
                                  {"SENTENCE_TRANSFORMERS_HOME", std::nullopt}});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.err, HasSubstr("lorvane-reembed: " + std::string(c.reason)));
    EXPECT_EQ(run.out, "");
    // Not even the worker's tables are made.
    EXPECT_EQ(snapshot(m_dir.path()), before);
  }
}

TEST_F(Reembed, WaitsForTheHostsWriteLock) {
  add("a", "done", "a dog");
  HeldLock lock(m_db, HeldLock::Kind::write);
  StartedTool tool(tool_path("lorvane-reembed"), {"--db", m_db},
                   {{"LORVANE_EMBEDDING_MODEL", k_tiny_model}});
  // The lock stays held for 300 ms after the tool starts; the tool has to wait it out rather than
  // fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  lock.release();
  const ToolRun run = tool.wait();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(embeddings()["a"]["embedding"], HoldsTheVectorOf(m_blobs("a dog")));
}

// Makes count assets with the zero-padded ids a-00001, a-00002 and so on. It then gives every
// asset in the table a done caption that names its id, so each caption is distinct.
void add_many(const std::string& db, int count) {
  execute_sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(count) +
                      ") INSERT INTO assets (id, mime_type) SELECT printf('a-%05d', i), "
                      "'image/jpeg' FROM n;"
                      "INSERT INTO asset_ai (asset_id, status, caption)"
                      " SELECT id, 'done', 'a photo numbered ' || id FROM assets");
}

// 1100 captions in batches of 100 cross one thousand once. MatchesRegex must match the whole of
// standard error, so standard error must hold that single line and nothing else; the summary goes
// to standard output.
TEST_F(Reembed, WritesALinePerThousandWhenStandardErrorIsNoTerminal) {
  add_many(m_db, 1100);
  const ToolRun run = reembed({"--batch", "100"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, ::testing::MatchesRegex(
                           R"(re-embedded 1000 of 1100 \([0-9.]+/s, [0-9hms ]+ left\)
)"));
  EXPECT_THAT(run.out, HasSubstr("re-embedded 1100 of 1100 captions"));
}

// Runs the tool with standard error on a pseudo-terminal and returns what
// the terminal received.
std::string run_on_terminal(const std::vector<std::string>& args) {
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::setenv("LORVANE_EMBEDDING_MODEL", k_tiny_model.c_str(), 1);
    exec_program(tool_path("lorvane-reembed"), args);
  }
  std::string seen;
  char buffer[4096];
  ssize_t n = 0;
  // Reads until the terminal reports end or an error; on Linux the error is EIO once the child has
  // exited and closed its side.
  while ((n = ::read(terminal, buffer, sizeof buffer)) > 0) {
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seen;
}

TEST_F(Reembed, DrawsABarWhenStandardErrorIsATerminal) {
  add_many(m_db, 300);
  const std::string seen = run_on_terminal({"--db", m_db, "--batch", "50"});
  // 300 captions run in batches of 50. The last update is always drawn, so a full bar appears, and
  // no per-thousand line does.
  EXPECT_THAT(seen, HasSubstr("\r[####################]  300/300  100%  "));
  EXPECT_THAT(seen, ::testing::ContainsRegex(R"(/s  [0-9hms ]+ left)"));
  EXPECT_THAT(seen, Not(HasSubstr("re-embedded 1000")));
}

// Whenever the run ends, the file is whole and every asset either has no
// embedding or the complete one the worker would store.
TEST(ReembedInterrupted, LeavesEveryAssetUntouchedOrComplete) {
  TempDir dir;
  const std::string db = dir.file("big.sqlite3");
  create_host_database(db);
  constexpr int k_assets = 2000;
  add_many(db, k_assets);
  store::connect(db).close();                   // the worker's tables, emptied before each run
  std::map<std::string, std::string> expected;  // caption -> blob
  {
    // The expected blobs come from the worker's single-caption path. They are computed before any
    // run and keyed by caption, which works because every caption is distinct.
    const WorkerBlobs blobs;
    for (const Row& row : query_rows(db, "SELECT caption FROM asset_ai")) {
      expected[*row.at("caption")] = blobs(*row.at("caption"));
    }
  }
  std::mt19937 random(std::random_device{}());
  // Each round empties the embeddings, starts the tool on 2000 captions in batches of 16, and
  // sends the signal after a random 0 to 1500 ms.
  for (int signal_number : {SIGINT, SIGKILL, SIGTERM, SIGKILL}) {
    const int delay_ms = std::uniform_int_distribution<int>(0, 1500)(random);
    SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " + std::to_string(delay_ms) +
                 " ms");
    execute_sql(db, "DELETE FROM asset_embeddings");
    const ToolRun run = StartedTool(tool_path("lorvane-reembed"), {"--db", db, "--batch", "16"},
                                    {{"LORVANE_EMBEDDING_MODEL", k_tiny_model}})
                            .signal_after(signal_number, std::chrono::milliseconds(delay_ms));

    // This check runs for every signal, SIGKILL included: whatever was written must be whole.
    EXPECT_EQ(query_row(db, "PRAGMA integrity_check")->at("integrity_check"), "ok");
    const auto rows = query_rows(
        db,
        "SELECT e.asset_id, e.model, e.dim, e.embedding, ai.caption FROM asset_embeddings e"
        " JOIN asset_ai ai ON ai.asset_id = e.asset_id");
    // Every row present must be complete: it names the tiny model, has 32 values, and holds the
    // vector of its own caption.
    for (const Row& row : rows) {
      ASSERT_EQ(row.at("model"), k_tiny_model);
      ASSERT_EQ(row.at("dim"), "32");
      ASSERT_THAT(row.at("embedding"), HoldsTheVectorOf(expected.at(*row.at("caption"))))
          << *row.at("asset_id");
    }
    // Status 0 means the run finished before the signal, so all 2000 assets must have a row. After
    // a SIGKILL there is no exit status to check, so only the rows above are tested.
    if (run.status == 0) {
      EXPECT_EQ(rows.size(), static_cast<std::size_t>(k_assets));
    } else if (signal_number != SIGKILL) {
      // A caught SIGINT or SIGTERM ends the tool with 128 plus the signal's number, the usual
      // shell convention.
      EXPECT_EQ(run.status, 128 + signal_number) << run.err;
      if (!run.out.empty()) {
        // Stopped between batches: what it says it wrote is there.
        EXPECT_THAT(run.out, HasSubstr("re-embedded " + std::to_string(rows.size()) + " of "));
        EXPECT_THAT(run.out, HasSubstr("stopped by the interrupt: run again to embed the "
                                       "remaining " +
                                       std::to_string(k_assets - rows.size())));
      }
    }
  }
}

}  // namespace
}  // namespace lorvane::test
