/*
 * Checks which store failures is_passing_database_condition counts as passing. A write that runs
 * out its lock wait against another connection's write lock is passing, and so is a write that
 * cannot grow a capped file. A missing table, a COMMIT with nothing to commit, and bare
 * runtime_errors carrying the same words are not passing.
 */
#include "worker/store/database_condition.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "tests/store/store_fixture.hpp"

namespace lorvane::store {
namespace {

using DatabaseCondition = StoreTest;

// Whether the failure that `action` throws is a passing condition; fails the
// test when nothing is thrown.
bool failure_is_passing(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return is_passing_database_condition(e);
  }
  ADD_FAILURE() << "nothing failed";
  return false;
}

TEST_F(DatabaseCondition, LockWaitRunOutIsPassing) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  // The write lock is still held when write_results runs, so the write ends with the lock wait run
  // out instead of going through.
  test::HeldLock lock(m_db_path, test::HeldLock::Kind::write);
  EXPECT_TRUE(
      failure_is_passing([&] { write_results(con, "a1", "c", {}, AssetStatus::done, "m"); }));
}

TEST_F(DatabaseCondition, FullDatabaseIsPassing) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  // No page beyond those the file has now.
  con.execute("PRAGMA max_page_count = 1");
  // A caption of 1 << 20 bytes needs pages that the capped file cannot add.
  const std::string caption(1 << 20, 'x');
  EXPECT_TRUE(
      failure_is_passing([&] { write_results(con, "a1", caption, {}, AssetStatus::done, "m"); }));
}

TEST_F(DatabaseCondition, OtherFailuresAreNot) {
  test::insert_asset(m_db_path, {.id = "a1"});
  auto con = connect(m_db_path);
  // The table is dropped behind the open connection, so the index update then fails on a missing
  // table.
  test::execute_sql(m_db_path, "DROP TABLE asset_search");
  EXPECT_FALSE(failure_is_passing([&] { update_search_index(con, "a1"); }));
  // A freshly opened connection has no transaction open, so this COMMIT fails.
  EXPECT_FALSE(failure_is_passing([&] { con.execute("COMMIT"); }));
  // The words alone decide nothing.
  EXPECT_FALSE(is_passing_database_condition(std::runtime_error("database is locked")));
  EXPECT_FALSE(is_passing_database_condition(std::runtime_error("database or disk is full")));
}

}  // namespace
}  // namespace lorvane::store
