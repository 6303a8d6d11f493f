// The pause every worker honours: none in a database no worker of this
// version opened, set once with its first time and setter, lifted whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>

#include "tests/store/store_fixture.hpp"
#include "worker/store/pause_state.hpp"

namespace lorvane::store {
namespace {

class PauseTable : public StoreTest {};

Microseconds at(int seconds) { return Microseconds(std::chrono::seconds(1765951200 + seconds)); }

TEST_F(PauseTable, IsSetOnceAndLiftedWhole) {
  {
    SQLite::Database plain(m_db_path, SQLite::OPEN_READONLY);
    EXPECT_FALSE(read_pause(plain)) << "a database without the table is not paused";
  }
  Connection con = open_existing(m_db_path);
  EXPECT_FALSE(clear_pause(con)) << "nothing to lift, and no table made";
  EXPECT_TRUE(set_pause(con, at(0), "alice with lorvane-pause"));
  EXPECT_FALSE(set_pause(con, at(60), "the console")) << "a second pause keeps the first";
  EXPECT_EQ(read_pause(con.db()), (PauseState{"2025-12-17T06:00:00Z", "alice with lorvane-pause"}));
  EXPECT_TRUE(clear_pause(con));
  EXPECT_FALSE(read_pause(con.db()));
  EXPECT_FALSE(clear_pause(con));
  Connection worker = connect(m_db_path);
  EXPECT_FALSE(read_pause(worker.db())) << "connect makes the table empty";
}

}  // namespace
}  // namespace lorvane::store
