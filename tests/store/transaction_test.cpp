#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/store/store_fixture.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

class TransactionTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    test::insert_asset(m_db_path, {.id = "a1"});
  }
  [[nodiscard]] test::Text status() const { return ai_row("a1")->at("status"); }
};

TEST_F(TransactionTest, CommitKeepsTheWrites) {
  auto con = connect(m_db_path);
  {
    Transaction transaction(con);
    EXPECT_TRUE(con.in_transaction());
    set_status(con, "a1", AssetStatus::processing);
    EXPECT_EQ(status(), "pending");  // nothing visible before the commit
    transaction.commit();
    EXPECT_FALSE(con.in_transaction());
  }
  EXPECT_EQ(status(), "processing");
}

TEST_F(TransactionTest, LeavingUncommittedRollsBack) {
  auto con = connect(m_db_path);
  EXPECT_THROW(
      {
        Transaction transaction(con);
        set_status(con, "a1", AssetStatus::processing);
        throw std::runtime_error("a step failed");
      },
      std::runtime_error);
  EXPECT_FALSE(con.in_transaction());
  EXPECT_EQ(status(), "pending");
  // The connection goes on: the next transaction is a fresh one.
  Transaction next(con);
  set_status(con, "a1", AssetStatus::done);
  next.commit();
  EXPECT_EQ(status(), "done");
}

// An immediate transaction holds the write lock from its first moment: a
// host writer that does not wait finds the file locked before any write.
TEST_F(TransactionTest, ImmediateTakesTheWriteLockAtOnce) {
  auto con = connect(m_db_path);
  auto other = connect(m_db_path);
  other.execute("PRAGMA busy_timeout = 0");
  {
    Transaction deferred(con);
    other.execute("BEGIN IMMEDIATE");
    other.execute("ROLLBACK");
  }
  Transaction immediate(con, TransactionStart::immediate);
  EXPECT_THAT([&] { other.execute("BEGIN IMMEDIATE"); },
              ThrowsMessage<std::runtime_error>(HasSubstr("database is locked")));
}

// A commit refused by a deferred constraint leaves the transaction open; the
// owner rolls it back as it goes.
TEST_F(TransactionTest, FailedCommitIsRolledBack) {
  test::execute_sql(m_db_path,
                    "CREATE TABLE host_notes (asset_id TEXT"
                    " REFERENCES assets(id) DEFERRABLE INITIALLY DEFERRED)");
  auto con = connect(m_db_path);
  {
    Transaction transaction(con);
    set_status(con, "a1", AssetStatus::processing);
    con.execute("INSERT INTO host_notes VALUES ('ghost')");
    EXPECT_THAT([&] { transaction.commit(); },
                ThrowsMessage<std::runtime_error>(HasSubstr("FOREIGN KEY constraint failed")));
    EXPECT_TRUE(con.in_transaction());
  }
  EXPECT_FALSE(con.in_transaction());
  EXPECT_EQ(status(), "pending");
  EXPECT_TRUE(test::query_rows(m_db_path, "SELECT * FROM host_notes").empty());
}

// Nothing left to roll back, or no connection to do it on: the owner goes
// quietly.
TEST_F(TransactionTest, NothingToRollBackIsNoFailure) {
  auto con = connect(m_db_path);
  {
    Transaction transaction(con);
    set_status(con, "a1", AssetStatus::processing);
    con.execute("ROLLBACK");
  }
  EXPECT_FALSE(con.in_transaction());
  {
    Transaction transaction(con);
    set_status(con, "a1", AssetStatus::processing);
    con.close();
  }
  EXPECT_EQ(status(), "pending");
}

}  // namespace
}  // namespace lorvane::store
