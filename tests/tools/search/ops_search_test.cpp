// lorvane-search run as a program: ranking by meaning with the worker's
// engine (the tiny test model), and the full-text fallback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"
#include "worker/enrich/embedding_blob.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The tiny model in the source tree serves both as LORVANE_EMBEDDING_MODEL and as the model name
// stored on embedding rows.
const std::string k_tiny_model = std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model";

// Scales v to length 1, summing the squares in double. For example, {3, 4} has a length of 5 and
// becomes {0.6, 0.8}. Callers pass only non-zero vectors.
std::vector<float> unit(std::vector<float> v) {
  double sum = 0;
  for (float x : v) {
    sum += static_cast<double>(x) * x;
  }
  for (float& x : v) {
    x = static_cast<float>(x / std::sqrt(sum));
  }
  return v;
}

// A library whose captions the test chooses; each asset is "done" with its
// search row built by the worker's store.
class SearchLibrary : public ::testing::Test {
 protected:
  // The schema comes from the virtual schema(), so a derived fixture can give the host an ordinary
  // search table instead of FTS5.
  void SetUp() override { create_host_database(m_db, schema()); }
  virtual HostSchema schema() const { return HostSchema::fts5_search; }

  // Inserts the host row, trashed through deleted_at when asked. It then stores the caption and
  // tags as done and builds the asset's search row, both in one transaction.
  void add(const std::string& id, const std::string& caption, std::vector<std::string> tags = {},
           bool trashed = false) {
    AssetRow row;
    row.id = id;
    row.original_name = id + "-name.jpg";
    if (trashed) {
      row.deleted_at = "2024-05-02T00:00:00Z";
    }
    insert_asset(m_db, row);
    store::Connection con = store::connect(m_db);
    store::Transaction tx(con);
    store::write_results(con, id, caption, tags, store::AssetStatus::done, "lorvane_station");
    store::update_search_index(con, id);
    tx.commit();
  }

  // Stores the vector as little-endian f32 bytes with its length. The model string is kept as
  // given, so rows can be filed under a model other than the one the tool loads.
  void embed(const std::string& id, const std::string& model, const std::vector<float>& vector) {
    store::Connection con = store::connect(m_db);
    store::upsert_embedding_row(con, id, model, static_cast<std::int64_t>(vector.size()),
                                enrich::pack_f32_le(vector));
  }

  // The caller's entries go in first, and the later test that sets its own LORVANE_EMBEDDING_MODEL
  // relies on emplace leaving them in place.
  ToolRun search(std::vector<std::string> args, EnvChanges env = {}) {
    env.emplace("LORVANE_DB_PATH", m_db);
    env.emplace("LORVANE_EMBEDDING_MODEL", k_tiny_model);
    return run_tool(tool_path("lorvane-search"), args, env);
  }

  // The asset ids in the order printed.
  static std::vector<std::string> ranked_ids(const std::string& out) {
    // Takes each id between "  [" and the following "]\n", so "  1.   1.0000  same-name.jpg
    // [same]\n" yields "same". Caption lines never contain "  [".
    std::vector<std::string> ids;
    for (std::size_t at = out.find("  ["); at != std::string::npos; at = out.find("  [", at + 1)) {
      const std::size_t end = out.find("]\n", at);
      ids.push_back(out.substr(at + 3, end - at - 3));
    }
    return ids;
  }

  TempDir m_dir;
  std::string m_db = m_dir.file("library.sqlite3");
};

// Seven rows share the tiny model's query vector or variants of it. Only same, near and opposite
// are listed: other-model is filed under another model, in-trash is trashed, short has three
// entries, and zero has no length. same scores 1 and opposite scores -1.
TEST_F(SearchLibrary, RanksStoredCaptionEmbeddingsByCosine) {
  const auto encoder = enrich::embedding::SentenceEncoder::load(k_tiny_model);
  const std::vector<float> query =
      encoder->encode_one("red car", enrich::embedding::Normalize::yes);
  std::vector<float> near = query;
  std::vector<float> far = query;
  for (std::size_t i = 0; i < query.size(); ++i) {
    // Each component moves by 0.2/sqrt(n), so the whole shift has a length of 0.2 and near stays
    // close to the query but not equal to it.
    near[i] += (i % 2 == 0 ? 0.2f : -0.2f) / std::sqrt(static_cast<float>(query.size()));
    far[i] = -query[i];
  }
  for (const char* id : {"same", "near", "opposite", "short", "other-model", "in-trash", "zero"}) {
    add(id, std::string("caption of ") + id, {}, std::string(id) == "in-trash");
  }
  embed("same", k_tiny_model, query);
  embed("near", k_tiny_model, unit(near));
  // Stored without normalisation: the cosine does not care for the length.
  std::vector<float> long_far = far;
  for (float& x : long_far) {
    x *= 7.0f;
  }
  embed("opposite", k_tiny_model, long_far);
  embed("short", k_tiny_model, {1.0f, 0.0f, 0.0f});
  embed("other-model", "some/other-model", query);
  embed("in-trash", k_tiny_model, query);
  embed("zero", k_tiny_model, std::vector<float>(query.size(), 0.0f));

  // The two arguments form the one query "red car", the same text the test encoded.
  const ToolRun run = search({"red", "car"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("search by meaning: model '" + k_tiny_model +
                                 "', 4 embeddings compared (1 unusable rows skipped)"));
  EXPECT_EQ(ranked_ids(run.out), (std::vector<std::string>{"same", "near", "opposite"}));
  EXPECT_THAT(run.out, HasSubstr("  1.   1.0000  same-name.jpg  [same]\n"
                                 "               caption of same\n"));
  EXPECT_THAT(run.out, HasSubstr("  3.  -1.0000  opposite-name.jpg  [opposite]\n"));
}

// Each caption's stored embedding is its own encoding, so searching its exact text must give
// cosine 1 for that asset and put it first of the two asked for.
TEST_F(SearchLibrary, CaptionMatchingTheQueryComesFirst) {
  const auto encoder = enrich::embedding::SentenceEncoder::load(k_tiny_model);
  const std::vector<std::string> captions = {
      "a dog running on the beach", "a red car on the street", "two people sitting at a table",
      "a bird over the lake at sunset", "a white house near the park"};
  for (std::size_t i = 0; i < captions.size(); ++i) {
    const std::string id = "asset-" + std::to_string(i);
    add(id, captions[i]);
    embed(id, k_tiny_model, encoder->encode_one(captions[i], enrich::embedding::Normalize::yes));
  }
  for (std::size_t i = 0; i < captions.size(); ++i) {
    const ToolRun run = search({captions[i], "--top", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto ids = ranked_ids(run.out);
    ASSERT_EQ(ids.size(), 2u) << run.out;
    EXPECT_EQ(ids[0], "asset-" + std::to_string(i)) << run.out;
    EXPECT_THAT(run.out, HasSubstr("   1.0000  asset-" + std::to_string(i)));
  }
}

// No row of the tiny model is stored, so the tool uses full text, matching any of the words.
// dog-sofa matches only on "dog" and comes second, and the trashed copy of dog-beach is left out.
TEST_F(SearchLibrary, FallsBackToFullTextWithoutStoredEmbeddings) {
  add("dog-beach", "a dog on the beach", {"dog", "beach"});
  add("dog-sofa", "a dog on a sofa", {"dog", "sofa"});
  add("cat", "a cat on a chair", {"cat"});
  add("dog-trashed", "a dog on the beach", {"dog", "beach"}, true);
  const ToolRun run = search({"dog beach"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("full-text search of asset_search (any of the words), because no "
                                 "embeddings of model '" +
                                 k_tiny_model + "' are stored"));
  EXPECT_EQ(ranked_ids(run.out), (std::vector<std::string>{"dog-beach", "dog-sofa"}));
}

// BM25 scores are shown as a percentage of the best match. The field after "  2. " is padded with
// spaces, and stoi skips those and stops at '%', giving a value strictly between 0 and 100.
TEST_F(SearchLibrary, FullTextScoresReadAsRelevanceAgainstTheBest) {
  add("two-words", "a red circle on a red square", {"circle"});
  add("one-word", "a red square", {"square"});
  for (const char* other : {"a green field", "a blue sky", "a brown dog", "a white house"}) {
    add(other, other);
  }
  const ToolRun run = search({"red", "circle"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("rank, relevance against the best match (BM25, the best 100%):\n"
                                 "  1.     100%  two-words-name.jpg  [two-words]\n"));
  const std::size_t second = run.out.find("  2. ");
  ASSERT_NE(second, std::string::npos) << run.out;
  const int percent = std::stoi(run.out.substr(second + 5, 8));
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 100);
  EXPECT_EQ(ranked_ids(run.out), (std::vector<std::string>{"two-words", "one-word"}));
}

// The default unicode61 tokenizer keeps "circles" and "circle" apart, so the tool explains the
// empty result.
TEST_F(SearchLibrary, SaysWhenTheFullTextTableDoesNotStem) {
  add("one", "a blue circle", {"circle"});
  const ToolRun plural = search({"circles"});
  ASSERT_EQ(plural.status, 0) << plural.err;
  EXPECT_THAT(plural.out,
              HasSubstr("note: the host's full-text table does not stem words (tokenizer: "
                        "unicode61): \"circles\" does not find \"circle\""));
  EXPECT_THAT(plural.out, HasSubstr("no matches\n"));
}

// Replaces the search table with one using the porter tokenizer, under which "circles" finds
// "circle" and no note is printed.
TEST(SearchStemming, NoNoteWhenTheTableStems) {
  TempDir dir;
  const std::string db = dir.file("porter.sqlite3");
  create_host_database(db, HostSchema::plain_search);
  execute_sql(
      db,
      "DROP TABLE asset_search;"
      "CREATE VIRTUAL TABLE asset_search USING fts5(asset_id UNINDEXED, project_id UNINDEXED,"
      " original_name, caption, tags, tokenize = 'porter unicode61');"
      "INSERT INTO asset_search VALUES ('one', 'p', 'one.jpg', 'a blue circle', 'circle')");
  store::connect(db).close();
  const ToolRun run = run_tool(tool_path("lorvane-search"), {"circles"}, {{"LORVANE_DB_PATH", db}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("note:")));
  EXPECT_THAT(run.out, HasSubstr("  1.     100%  one.jpg  [one]\n"));
}

// An empty HF_HUB_CACHE means the named model cannot be found, so the stored row under that name
// is never compared and full text answers instead.
TEST_F(SearchLibrary, FallsBackToFullTextWhenTheModelCannotLoad) {
  add("dog-beach", "a dog on the beach");
  embed("dog-beach", "sentence-transformers/not-cached-here", {1.0f, 0.0f});
  const ToolRun run =
      search({"beach"}, {{"LORVANE_EMBEDDING_MODEL", "sentence-transformers/not-cached-here"},
                         {"HF_HUB_CACHE", m_dir.file("empty-cache")}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(
      run.out,
      HasSubstr("because the embedding model 'sentence-transformers/not-cached-here'"
                " is not available: model sentence-transformers/not-cached-here is not in"));
  EXPECT_EQ(ranked_ids(run.out), (std::vector<std::string>{"dog-beach"}));
}

// Each word list holds FTS5 syntax: an operator, a phrase quote, a prefix star, a column filter,
// an open parenthesis, or punctuation only. The tool must treat all of it as plain words, so no
// run fails or reports a syntax error.
TEST_F(SearchLibrary, WordsNeverActAsFullTextOperators) {
  add("quoted", "a sign saying \"open\" near the road");
  add("plain", "a road at night");
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"NOT", "road"}, {"\"open\""}, {"road*"}, {"caption:road"}, {"(road"}, {"!!!"}}) {
    const ToolRun run = search(words);
    EXPECT_EQ(run.status, 0) << words[0] << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("syntax error"))) << words[0];
  }
  EXPECT_EQ(ranked_ids(search({"\"open\""}).out), (std::vector<std::string>{"quoted"}));
  EXPECT_THAT(search({"zebra"}).out, HasSubstr("no matches\n"));
}

// Reuses every helper of SearchLibrary with an ordinary search table.
class PlainSearchTable : public SearchLibrary {
 protected:
  HostSchema schema() const override { return HostSchema::plain_search; }
};

// The score is the number of query words found over the number given, and "DOG" matches "dog", so
// case does not count. "o_t" would match "ott" in "cotton" if _ were a wildcard, so "no matches"
// shows it is taken literally.
TEST_F(PlainSearchTable, MatchesWordsLiterallyMostWordsFirst) {
  add("both", "a dog on the beach");
  add("one", "a dog on a sofa");
  add("percent", "a 100% cotton_shirt");
  add("neither", "a cat");
  const ToolRun run = search({"beach", "DOG"});
  EXPECT_EQ(ranked_ids(run.out), (std::vector<std::string>{"both", "one"}));
  EXPECT_THAT(run.out, HasSubstr("  1.      2/2  both-name.jpg  [both]\n"));
  EXPECT_THAT(run.out, HasSubstr("  2.      1/2  one-name.jpg  [one]\n"));
  EXPECT_THAT(run.out,
              HasSubstr("note: asset_search is an ordinary table, matched by parts of words"));
  // % and _ are the words themselves, not LIKE's wildcards.
  EXPECT_EQ(ranked_ids(search({"%"}).out), (std::vector<std::string>{"percent"}));
  EXPECT_EQ(ranked_ids(search({"n_"}).out), (std::vector<std::string>{"percent"}));
  EXPECT_THAT(search({"o_t"}).out, HasSubstr("no matches"));
}

// The snapshot covers every file in the directory, so even a leftover journal file would fail the
// test.
TEST_F(SearchLibrary, WritesNothingToTheDatabase) {
  add("dog-beach", "a dog on the beach");
  const auto before = snapshot(m_dir.path());
  ASSERT_EQ(search({"dog"}).status, 0);
  EXPECT_EQ(snapshot(m_dir.path()), before);
}

}  // namespace
}  // namespace lorvane::test
