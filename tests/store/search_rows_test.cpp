// The worker's map of search rows against the plain rebuild: the same host
// changes and rebuilds, run on two copies of a library, one rebuilt through
// the map (made ready before each transaction, the host's change coming in
// between) and one by `update_search_index`, leave the same rows, for an
// FTS5 search table and for plain tables with and without an index.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/host_db.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/search_rows.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::store {
namespace {

struct SearchCase {
  const char* name;
  test::HostSchema schema;
  const char* extra_sql;
};

class SearchRowsAgree : public testing::TestWithParam<SearchCase> {
 protected:
  void SetUp() override {
    for (const std::string& path : {m_mapped, m_plain}) {
      test::create_host_database(path, GetParam().schema);
      if (*GetParam().extra_sql != '\0') {
        test::execute_sql(path, GetParam().extra_sql);
      }
      for (int i = 0; i < 8; ++i) {
        test::insert_asset(path, {.id = id(i), .original_name = "n" + std::to_string(i)});
      }
    }
  }

  static std::string id(std::size_t i) { return "asset-" + std::to_string(i); }

  // The same host change on both copies.
  void host_change(std::mt19937& random) {
    const std::string who = id(random() % 8);
    std::string sql;
    switch (random() % 4) {
      case 0:
      case 1:
        sql = "INSERT INTO asset_search (asset_id, caption) VALUES ('" + who + "', 'host')";
        break;
      case 2:  // the newest row goes: rowids below the map's top come back
        sql = "DELETE FROM asset_search WHERE rowid = (SELECT max(rowid) FROM asset_search)";
        break;
      default:
        sql = "DELETE FROM asset_search WHERE rowid = (SELECT min(rowid) FROM asset_search)";
        break;
    }
    test::execute_sql(m_mapped, sql);
    test::execute_sql(m_plain, sql);
  }

  std::vector<test::Row> rows(const std::string& path) {
    return test::query_rows(
        path, "SELECT rowid AS r, asset_id, caption FROM asset_search ORDER BY rowid");
  }

  test::TempDir m_dir;
  std::string m_mapped = m_dir.file("mapped.sqlite3");
  std::string m_plain = m_dir.file("plain.sqlite3");
};

TEST_P(SearchRowsAgree, WithThePlainRebuildThroughHostChanges) {
  std::mt19937 random(7);
  SearchRows map;
  for (int step = 0; step < 300; ++step) {
    const std::string who = id(random() % 8);
    const std::string caption = "caption " + std::to_string(step);
    Connection mapped = connect(m_mapped);
    map.prepare(mapped);
    host_change(random);  // between the map's read and the write lock
    {
      Transaction transaction(mapped);
      write_results(mapped, who, caption, {"tag"}, AssetStatus::done, "m");
      map.rebuild(mapped, who);
      transaction.commit();
    }
    Connection plain = connect(m_plain);
    {
      Transaction transaction(plain);
      write_results(plain, who, caption, {"tag"}, AssetStatus::done, "m");
      update_search_index(plain, who);
      transaction.commit();
    }
    ASSERT_EQ(rows(m_mapped), rows(m_plain)) << "step " << step;
    ASSERT_EQ(
        test::query_rows(m_mapped, "SELECT 1 FROM asset_search WHERE asset_id = ?", {who}).size(),
        1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SearchRowsAgree,
    testing::Values(SearchCase{"Fts5", test::HostSchema::fts5_search, ""},
                    SearchCase{"PlainWithoutIndex", test::HostSchema::plain_search, ""},
                    SearchCase{"PlainWithIndex", test::HostSchema::plain_search,
                               "CREATE INDEX asset_search_asset ON asset_search(asset_id)"}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvane::store
