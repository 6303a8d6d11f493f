// The title question of the display-name step waits for the station with no
// transaction open: a host application that keeps writing meanwhile is never
// held up by it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/main/worker_fixture.hpp"
#include "tests/support/host_writer.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class WorkerTitleQuestion : public WorkerFixture {};

TEST_F(WorkerTitleQuestion, SlowTitleAnswerNeverHoldsTheHostsWrites) {
  constexpr auto k_title_delay = 3000ms;
  add_asset("a1");
  m_station.set_default_reply("/v1/caption",
                              StationReply::json(R"({"caption": "A dog on a sofa"})"));
  m_station.push_reply("/v1/query", StationReply::json(R"({"answer": "[\"dog\"]"})"));
  m_station.push_reply("/v1/query",
                       StationReply::json(R"({"answer": "Sleepy Dog"})").after(k_title_delay));
  m_station.set_default_reply("/v1/detect",
                              StationReply::json(R"({"objects": [[0.1, 0.1, 0.5, 0.5]]})"));
  m_station.set_default_reply("/v1/segment", StationReply::json(R"({"path": "M 0 0 L 1 1 Z"})"));

  std::optional<HostWriter> host(std::in_place, m_db, HostWriter::LongHolds::no);
  auto worker = start({{"LORVANE_NAME_MODE", "query"}, {"LORVANE_TAGS_MODE", "query"}});
  ASSERT_TRUE(worker->wait_for_out("done asset=a1", 30s)) << worker->out() << worker->err();
  const int writes = host->writes();
  const int timeouts = host->timeouts();
  const auto longest_wait = host->longest_wait();
  host.reset();

  // The host went on writing all through the station's delay, each write
  // taking no longer than a write on a quiet file (a lock held for the
  // answer would have made one wait about the whole delay; the bound leaves
  // room for a loaded machine's disk syncs).
  EXPECT_GE(writes, 20);
  EXPECT_EQ(timeouts, 0);
  EXPECT_LT(longest_wait, k_title_delay * 2 / 3);

  // The same requests in the same order, and the title names the asset.
  std::vector<std::string> paths;
  for (const auto& r : m_station.requests()) {
    paths.push_back(r.path);
  }
  EXPECT_THAT(paths,
              ElementsAre("/v1/caption", "/v1/query", "/v1/detect", "/v1/segment", "/v1/query"));
  EXPECT_EQ(
      query_row(m_db, "SELECT original_name FROM assets WHERE id = 'a1'")->at("original_name"),
      "sleepy-dog--1a2b3c4d.png");
  EXPECT_EQ(query_row(m_db, "SELECT original_name FROM asset_search WHERE asset_id = 'a1'")
                ->at("original_name"),
            "sleepy-dog--1a2b3c4d.png");
  EXPECT_TRUE(
      std::filesystem::is_symlink(m_dir.path() / "project" / "named" / "sleepy-dog--1a2b3c4d.png"));
  EXPECT_EQ(ai_row("a1")["status"], "done");
}

}  // namespace
}  // namespace lorvane::test
