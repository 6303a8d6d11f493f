// The caption embedding as the worker stores it, with a real model folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/main/worker_fixture.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

const std::string k_model = std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model";

class WorkerEmbedding : public WorkerFixture {
 protected:
  std::optional<Row> embedding_row(const std::string& id) {
    return query_row(
        m_db, "SELECT model, dim, embedding, updated_at FROM asset_embeddings WHERE asset_id = ?",
        {id});
  }

  void run_once(const WorkerProcess::Env& extra) {
    execute_sql(m_db, "UPDATE asset_ai SET status = 'pending' WHERE asset_id = 'a1'");
    auto worker = start(extra);
    ASSERT_TRUE(worker->wait_for_out("done asset=a1", 20s)) << worker->out() << worker->err();
    m_last_out = worker->out();
  }

  std::string m_last_out;
};

TEST_F(WorkerEmbedding, StoresAUnitVectorAndKeepsItWhenLaterRunsHaveNone) {
  add_asset("a1");
  script_plain_success("A dog on a red sofa");

  run_once({{"LORVANE_EMBEDDING_MODEL", k_model}});
  auto first = embedding_row("a1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["model"], k_model);
  const int dim = std::stoi(*(*first)["dim"]);
  const std::string blob = *(*first)["embedding"];
  ASSERT_EQ(blob.size(), 4u * static_cast<std::size_t>(dim));
  double norm = 0;
  for (int i = 0; i < dim; ++i) {
    float value = 0;
    std::memcpy(&value, blob.data() + 4 * i, 4);  // little-endian on this machine
    norm += static_cast<double>(value) * value;
  }
  EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);

  // No model, by choice, for this run: one line at the start, none for the
  // asset, and the row stays.
  run_once({{"LORVANE_EMBEDDING_MODEL", ""}});
  EXPECT_THAT(m_last_out, HasSubstr("[worker] embeddings off: LORVANE_EMBEDDING_MODEL is empty"));
  EXPECT_THAT(m_last_out, Not(HasSubstr("embeddings disabled")));
  auto kept = embedding_row("a1");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["embedding"], blob);

  // A different caption with the engine back replaces the row.
  script_plain_success("A cat under a table");
  run_once({{"LORVANE_EMBEDDING_MODEL", k_model}});
  auto replaced = embedding_row("a1");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE((*replaced)["embedding"], blob);
}

}  // namespace
}  // namespace lorvane::test
