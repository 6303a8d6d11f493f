/*
 * Exercises how the worker keeps an asset's host-given name when it renames the asset, how it puts
 * that name back, and how readers list the kept names. The fixture seeds asset a1 named
 * IMG_0001.JPG in project p1 and a2 with a null name in p2, then opens one worker connection. Each
 * write helper runs in its own Transaction committed before it returns, and the read helpers open
 * the file by path, so every check sees only committed rows.
 */
#include "worker/store/host_names.hpp"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/store/store_fixture.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

using testing::IsEmpty;

class HostNames : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    test::insert_asset(m_db_path,
                       {.id = "a1", .project_id = "p1", .original_name = "IMG_0001.JPG"});
    // a2's null name is what later shows up as a null host_name, both in the kept row and in
    // kept_host_names.
    test::insert_asset(m_db_path, {.id = "a2", .project_id = "p2", .original_name = std::nullopt});
    // Opened only after the seed rows are inserted; m_con is an optional because the Connection
    // can be made only here, after StoreTest::SetUp.
    m_con.emplace(connect(m_db_path));
  }

  // The display-name step's two writes, in one transaction.
  void rename(const std::string& asset_id, const std::string& name) {
    Transaction transaction(*m_con);
    // keep_host_name runs first, while original_name still holds the name it is to keep;
    // set_original_name then overwrites it.
    keep_host_name(*m_con, asset_id, name);
    set_original_name(*m_con, asset_id, name);
    transaction.commit();
  }

  // Dereferences the row without a check, so the asset must exist; the value is an optional text,
  // null when the column is NULL.
  test::Text name_of(const std::string& asset_id) {
    return test::query_row(m_db_path, "SELECT original_name FROM assets WHERE id = ?", {asset_id})
        ->at("original_name");
  }

  // Empty when no name is kept for the asset.
  std::optional<test::Row> kept(const std::string& asset_id) {
    return test::query_row(m_db_path, "SELECT * FROM asset_host_names WHERE asset_id = ?",
                           {asset_id});
  }

  RestoreResult restore(const std::string& asset_id, RestoreForce force = RestoreForce::no) {
    Transaction transaction(*m_con);
    const RestoreResult result = restore_host_name(*m_con, asset_id, force);
    transaction.commit();
    return result;
  }

  std::optional<Connection> m_con;
};

TEST_F(HostNames, FirstRenameKeepsTheHostNameAndLaterOnesKeepIt) {
  rename("a1", "a-dog--1a2b3c4d.jpg");
  // The second rename updates display_name but leaves host_name as IMG_0001.JPG.
  rename("a1", "a-cat--1a2b3c4d.jpg");
  rename("a2", "a-tree.jpg");
  auto row = kept("a1");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->at("host_name"), "IMG_0001.JPG");
  EXPECT_EQ(row->at("display_name"), "a-cat--1a2b3c4d.jpg");
  EXPECT_EQ(kept("a2")->at("host_name"), std::nullopt);  // the host left it null
  EXPECT_EQ(name_of("a1"), "a-cat--1a2b3c4d.jpg");
}

TEST_F(HostNames, AHostRenameAfterTheWorkersIsTheNameKept) {
  rename("a1", "a-dog--1a2b3c4d.jpg");
  test::execute_sql(m_db_path,
                    "UPDATE assets SET original_name = 'Holiday dog.jpg' WHERE id = 'a1'");
  rename("a1", "a-cat--1a2b3c4d.jpg");
  // The host changed the name away from the worker's a-dog name, so the next rename keeps the
  // host's new name instead.
  EXPECT_EQ(kept("a1")->at("host_name"), "Holiday dog.jpg");
}

TEST_F(HostNames, AssetGoneMeanwhileKeepsNothing) {
  Transaction transaction(*m_con);
  // Runs against an id with no asset row; the call must not throw, and no kept row is written.
  keep_host_name(*m_con, "no-such-asset", "x.jpg");
  transaction.commit();
  EXPECT_FALSE(kept("no-such-asset").has_value());
}

TEST_F(HostNames, RestorePutsTheNameBackOnlyWhileTheWorkersNameStands) {
  rename("a1", "a-dog--1a2b3c4d.jpg");
  rename("a2", "a-tree.jpg");
  test::execute_sql(m_db_path,
                    "UPDATE assets SET original_name = 'Chosen by a person' WHERE id = 'a2'");

  EXPECT_EQ(restore("a1"), RestoreResult::restored);
  EXPECT_EQ(name_of("a1"), "IMG_0001.JPG");
  // A restore removes the kept row and also updates asset_search, so the second restore finds
  // nothing kept.
  EXPECT_FALSE(kept("a1").has_value());
  const auto search =
      test::query_row(m_db_path, "SELECT original_name FROM asset_search WHERE asset_id = 'a1'");
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(search->at("original_name"), "IMG_0001.JPG");
  EXPECT_EQ(restore("a1"), RestoreResult::not_kept);

  // The host renamed a2 since: left alone unless forced.
  EXPECT_EQ(restore("a2"), RestoreResult::renamed_since);
  EXPECT_EQ(name_of("a2"), "Chosen by a person");
  EXPECT_TRUE(kept("a2").has_value());
  EXPECT_EQ(restore("a2", RestoreForce::yes), RestoreResult::restored);
  // Forced, a2 gets back the null name the host had left.
  EXPECT_EQ(name_of("a2"), std::nullopt);
}

TEST_F(HostNames, ReadersListKeptNamesWithTheNamesNow) {
  rename("a1", "a-dog--1a2b3c4d.jpg");
  rename("a2", "a-tree.jpg");
  SQLite::Database& db = m_con->db();
  // a3 has no kept name and gets no entry; a kept null stays as a null entry.
  const auto names = kept_host_names(db, {"a1", "a2", "a3"});
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at("a1"), "IMG_0001.JPG");
  EXPECT_EQ(names.at("a2"), std::nullopt);

  // std::nullopt lists every project; "p2" narrows the list to a2.
  const auto all = kept_host_name_rows(db, std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].asset_id, "a1");
  EXPECT_EQ(all[0].current_name, "a-dog--1a2b3c4d.jpg");
  // a1's current name still equals the name the worker set.
  EXPECT_TRUE(all[0].worker_name_stands());
  const auto p2 = kept_host_name_rows(db, std::string("p2"));
  ASSERT_EQ(p2.size(), 1u);
  EXPECT_EQ(p2[0].asset_id, "a2");
}

TEST(HostNamesWithoutTable, ReadersFindNothing) {
  test::TempDir dir;
  const std::string path = dir.file("host.sqlite3");
  test::create_host_database(path);
  // create_host_database makes no asset_host_names table and the file is opened read-only, so the
  // readers must answer empty without creating it.
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  EXPECT_FALSE(has_host_names(db));
  EXPECT_THAT(kept_host_names(db, {"a1"}), IsEmpty());
  EXPECT_THAT(kept_host_name_rows(db, std::nullopt), IsEmpty());
}

}  // namespace
}  // namespace lorvane::store
