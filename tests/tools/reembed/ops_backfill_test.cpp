// The re-embed's batches in process, on a real host database, with encoders
// that do what the host or the model might do meanwhile: change a caption
// while it is being encoded, fail on one caption, ask for an interrupt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "tests/support/host_db.hpp"
#include "tools/reembed/embedding_backfill.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/store/connection.hpp"

namespace lorvane::ops {
namespace {

using test::AiRow;
using test::AssetRow;
using test::query_rows;

// A stand-in model: the blob is the caption's bytes, so a row shows which
// caption it was made from.
enrich::CaptionEmbedding fake_embedding(const std::string& caption) {
  return {"fake-model", static_cast<std::int64_t>(caption.size()),
          caption + caption + caption + caption};
}

class Backfill : public ::testing::Test {
 protected:
  void SetUp() override {
    test::create_host_database(m_db);
    for (const char* id : {"a", "b", "c", "d", "e"}) {
      AiRow ai;
      ai.status = "done";
      ai.caption = std::string("caption ") + id;
      test::insert_asset(m_db, AssetRow{.id = id}, ai);
    }
    m_con = std::make_unique<store::Connection>(store::connect(m_db));
  }
  void TearDown() override { reset_interrupt_for_tests(); }

  template <typename Encoder>
  BackfillCounts run(const Encoder& encode, std::size_t batch_size = 2) {
    BackfillOptions options;
    options.batch_size = batch_size;
    return backfill_embeddings(*m_con, "fake-model", encode, options,
                               [&](std::int64_t done, std::int64_t total) {
                                 m_progress.emplace_back(done, total);
                                 // Between batches no transaction is open.
                                 EXPECT_FALSE(m_con->in_transaction());
                               });
  }

  // asset id -> the caption its stored blob was made from.
  std::map<std::string, std::string> stored() {
    std::map<std::string, std::string> out;
    for (auto& row : query_rows(m_db, "SELECT asset_id, embedding FROM asset_embeddings")) {
      out[*row["asset_id"]] = row["embedding"]->substr(0, row["embedding"]->size() / 4);
    }
    return out;
  }

  test::TempDir m_dir;
  std::string m_db = m_dir.file("library.sqlite3");
  std::unique_ptr<store::Connection> m_con;
  std::vector<std::pair<std::int64_t, std::int64_t>> m_progress;
};

TEST_F(Backfill, WritesEachBatchAndReportsProgress) {
  const BackfillCounts counts = run(fake_embedding);
  EXPECT_EQ(counts.candidates, 5);
  EXPECT_EQ(counts.written, 5);
  EXPECT_FALSE(counts.interrupted);
  EXPECT_EQ(m_progress,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 5}, {4, 5}, {5, 5}}));
  EXPECT_EQ(stored()["c"], "caption c");
}

// The host rewrites b's caption while it is being encoded: with no
// transaction of the backfill open, the host's write goes through at once,
// and the embedding of the old caption is not stored.
TEST_F(Backfill, ACaptionChangedWhileEncodingIsNotWritten) {
  const BackfillCounts counts = run([&](const std::string& caption) {
    if (caption == "caption b") {
      test::execute_sql(m_db, "UPDATE asset_ai SET caption = 'a new caption' WHERE asset_id = 'b'");
    }
    if (caption == "caption d") {
      test::execute_sql(m_db, "UPDATE asset_ai SET status = 'pending' WHERE asset_id = 'd'");
    }
    return fake_embedding(caption);
  });
  EXPECT_EQ(counts.written, 3);
  EXPECT_EQ(counts.changed_meanwhile, 2);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{
                          {"a", "caption a"}, {"c", "caption c"}, {"e", "caption e"}}));
}

TEST_F(Backfill, ACaptionTheModelCannotEncodeIsListedAndTheRestGoOn) {
  const BackfillCounts counts = run([](const std::string& caption) {
    if (caption == "caption c") {
      throw std::runtime_error("the model gave a vector with non-finite values");
    }
    return fake_embedding(caption);
  });
  EXPECT_EQ(counts.written, 4);
  ASSERT_EQ(counts.failures.size(), 1u);
  EXPECT_EQ(counts.failures[0].asset_id, "c");
  EXPECT_EQ(counts.failures[0].reason, "the model gave a vector with non-finite values");
  EXPECT_EQ(stored().count("c"), 0u);
}

// An interrupt while the second batch is encoded: that batch is finished and
// written whole, and no further batch begins.
TEST_F(Backfill, AnInterruptStopsAfterTheBatchInHand) {
  const BackfillCounts counts = run([](const std::string& caption) {
    if (caption == "caption c") {
      request_interrupt(SIGINT);
    }
    return fake_embedding(caption);
  });
  EXPECT_TRUE(counts.interrupted);
  EXPECT_EQ(counts.written, 4);
  EXPECT_EQ(stored(),
            (std::map<std::string, std::string>{
                {"a", "caption a"}, {"b", "caption b"}, {"c", "caption c"}, {"d", "caption d"}}));
}

TEST_F(Backfill, AHostLockHeldPastAnInterruptDropsTheBatchWhole) {
  std::unique_ptr<test::HeldLock> lock;
  const BackfillCounts counts = run([&](const std::string& caption) {
    if (caption == "caption c") {
      lock = std::make_unique<test::HeldLock>(m_db, test::HeldLock::Kind::write);
      request_interrupt(SIGINT);
    }
    return fake_embedding(caption);
  });
  lock.reset();
  EXPECT_TRUE(counts.interrupted);
  EXPECT_EQ(counts.written, 2);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"a", "caption a"}, {"b", "caption b"}}));
  EXPECT_EQ(query_rows(m_db, "PRAGMA integrity_check")[0]["integrity_check"], "ok");
}

// A batch encoder that records each list it is given. A list holding
// `throws_alone` fails whole, and so does a list of more than one caption
// holding `throws_in_a_list`; `no_vector` gets a result without a vector.
struct ScriptedBatchEncoder {
  std::vector<std::vector<std::string>>* calls;
  std::string throws_in_a_list;
  std::string throws_alone;
  std::string no_vector;

  std::vector<enrich::CaptionEmbeddingResult> operator()(
      const std::vector<std::string>& captions) const {
    calls->push_back(captions);
    const auto holds = [&](const std::string& caption) {
      return std::find(captions.begin(), captions.end(), caption) != captions.end();
    };
    if (holds(throws_alone) || (captions.size() > 1 && holds(throws_in_a_list))) {
      throw std::runtime_error("cannot read the embedding of token 7");
    }
    std::vector<enrich::CaptionEmbeddingResult> out;
    for (const std::string& caption : captions) {
      if (caption == no_vector) {
        out.push_back({std::nullopt, "the model gave a vector with non-finite values"});
      } else {
        out.push_back({fake_embedding(caption), ""});
      }
    }
    return out;
  }
};

TEST_F(Backfill, EncodesEachBatchsCaptionsTogetherInOrder) {
  std::vector<std::vector<std::string>> calls;
  const BackfillCounts counts = run(ScriptedBatchEncoder{&calls, "", "", ""});
  EXPECT_EQ(counts.written, 5);
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                       {"caption a", "caption b"}, {"caption c", "caption d"}, {"caption e"}}));
  EXPECT_EQ(m_progress,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 5}, {4, 5}, {5, 5}}));
  EXPECT_EQ(stored().size(), 5u);
  EXPECT_EQ(stored()["d"], "caption d");
}

// A caption without a vector is listed with its reason; a batch that fails
// as a whole is encoded again caption by caption, so that only the caption
// that fails it goes without.
TEST_F(Backfill, ACaptionWithoutAVectorIsListedAndTheRestOfItsBatchIsWritten) {
  struct Case {
    const char* name;
    ScriptedBatchEncoder encoder;
    std::string reason;
    std::vector<std::vector<std::string>> calls;
  };
  std::vector<std::vector<std::string>> calls;
  const std::vector<std::vector<std::string>> batches = {
      {"caption a", "caption b"}, {"caption c", "caption d"}, {"caption e"}};
  const std::vector<std::vector<std::string>> retried = {{"caption a", "caption b"},
                                                         {"caption c", "caption d"},
                                                         {"caption c"},
                                                         {"caption d"},
                                                         {"caption e"}};
  for (const Case& c : {Case{"a result without a vector",
                             {&calls, "", "", "caption c"},
                             "the model gave a vector with non-finite values",
                             batches},
                        Case{"a batch that fails whole, the caption without a vector alone",
                             {&calls, "caption c", "", "caption c"},
                             "the model gave a vector with non-finite values",
                             retried},
                        Case{"a batch that fails whole, and the caption alone too",
                             {&calls, "", "caption c", ""},
                             "cannot read the embedding of token 7",
                             retried}}) {
    SCOPED_TRACE(c.name);
    test::execute_sql(m_db, "DELETE FROM asset_embeddings");
    calls.clear();
    const BackfillCounts counts = run(c.encoder);
    EXPECT_EQ(counts.written, 4);
    ASSERT_EQ(counts.failures.size(), 1u);
    EXPECT_EQ(counts.failures[0].asset_id, "c");
    EXPECT_EQ(counts.failures[0].reason, c.reason);
    EXPECT_EQ(stored().count("c"), 0u);
    EXPECT_EQ(stored().count("d"), 1u);
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace lorvane::ops
