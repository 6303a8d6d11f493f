// The re-embed's batches in process, on a real host database, with encoders
// that do what the host or the model might do meanwhile: change a caption
// while it is being encoded, fail on one caption, ask for an interrupt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/host_db.hpp"
#include "tools/ops/embedding_backfill.hpp"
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
  return {"fake-model", static_cast<std::int64_t>(caption.size()), caption + caption + caption + caption};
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

  BackfillCounts run(const CaptionEncoder& encode, std::size_t batch_size = 2) {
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
  EXPECT_EQ(m_progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 5}, {4, 5}, {5, 5}}));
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
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"a", "caption a"},
                                                          {"b", "caption b"},
                                                          {"c", "caption c"},
                                                          {"d", "caption d"}}));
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

}  // namespace
}  // namespace lorvane::ops
