// Shared set-up of the store tests: a temp directory holding a host database
// (FTS5 search table unless a test asks for another layout), and a scoped
// environment variable that is put back when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "tests/support/host_db.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane::store {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = getenv(name)) {
      m_old = old;
    }
    apply(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { apply(m_old); }

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      setenv(m_name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

  std::string m_name;
  std::optional<std::string> m_old;
};

class StoreTest : public testing::Test {
 protected:
  void SetUp() override { test::create_host_database(m_db_path, schema()); }
  virtual test::HostSchema schema() const { return test::HostSchema::fts5_search; }

  [[nodiscard]] std::optional<test::Row> ai_row(const std::string& asset_id) const {
    return test::query_row(m_db_path, "SELECT * FROM asset_ai WHERE asset_id = ?", {asset_id});
  }
  [[nodiscard]] std::vector<test::Row> search_rows(const std::string& asset_id) const {
    return test::query_rows(m_db_path, "SELECT * FROM asset_search WHERE asset_id = ?",
                            {asset_id});
  }

  test::TempDir m_dir;
  std::string m_db_path = m_dir.file("host.sqlite3");
};

}  // namespace lorvane::store
