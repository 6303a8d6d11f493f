// Shared set-up of the store tests: a temp directory holding a host database
// (FTS5 search table unless a test asks for another layout).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/host_db.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane::store {

class StoreTest : public testing::Test {
 protected:
  void SetUp() override { test::create_host_database(m_db_path, schema()); }
  virtual test::HostSchema schema() const { return test::HostSchema::fts5_search; }

  [[nodiscard]] std::optional<test::Row> ai_row(const std::string& asset_id) const {
    return test::query_row(m_db_path, "SELECT * FROM asset_ai WHERE asset_id = ?", {asset_id});
  }
  [[nodiscard]] std::vector<test::Row> search_rows(const std::string& asset_id) const {
    return test::query_rows(m_db_path, "SELECT * FROM asset_search WHERE asset_id = ?", {asset_id});
  }

  test::TempDir m_dir;
  std::string m_db_path = m_dir.file("host.sqlite3");
};

}  // namespace lorvane::store
