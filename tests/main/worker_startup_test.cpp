#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/main/worker_fixture.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class WorkerStartup : public WorkerFixture {};

TEST_F(WorkerStartup, PrintsItsLinesThenIdlePassesPrintNothing) {
  auto worker = start({{"LORVANE_ENDPOINT", m_station.base_url() + "/v1/"}});
  ASSERT_TRUE(worker->wait_for_out("provider=", 10s));
  std::this_thread::sleep_for(500ms);  // several idle passes at 0.05 s
  EXPECT_THAT(worker->log_lines(),
              ElementsAre("station_endpoint=" + m_station.base_url(), "db=" + m_db,
                          "provider=LocalStationProvider model=lorvane_station"));
  EXPECT_EQ(m_station.request_count(), 0u);
  EXPECT_TRUE(worker->running());
}

TEST_F(WorkerStartup, FailuresEndTheProcessBeforeAnyLine) {
  struct Case {
    WorkerProcess::Env env;
    std::string message;
  };
  const Case cases[] = {
      {{{"LORVANE_POLL_SECONDS", ""}}, "LORVANE_POLL_SECONDS"},
      {{{"LORVANE_POLL_SECONDS", "soon"}}, "LORVANE_POLL_SECONDS"},
      {{{"LORVANE_PROVIDER", ""}}, "Unknown LORVANE_PROVIDER=\n"},
      {{{"LORVANE_PROVIDER", "HuggingFace"}}, "Unknown LORVANE_PROVIDER=HuggingFace"},
      {{{"LORVANE_PROVIDER", "huggingface"}}, "HF_ENDPOINT_URL"},
      {{{"LORVANE_PROVIDER", "huggingface"}, {"HF_ENDPOINT_URL", "http://127.0.0.1:9/x"}}, "HF_TOKEN"},
  };
  for (const auto& c : cases) {
    WorkerProcess worker(m_dir.path().string(), env(c.env));
    auto status = worker.wait_exit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(worker.out(), "");
    EXPECT_THAT(worker.err(), HasSubstr(c.message));
  }
}

TEST_F(WorkerStartup, HostedEndpointHasNoStationLine) {
  auto worker = start({{"LORVANE_PROVIDER", "huggingface"}, {"HF_ENDPOINT_URL", ""}, {"HF_TOKEN", ""}});
  ASSERT_TRUE(worker->wait_for_out("provider=", 10s));
  EXPECT_THAT(worker->log_lines(),
              ElementsAre("db=" + m_db, "provider=HuggingFaceProvider model=huggingface_endpoint"));
}

TEST_F(WorkerStartup, DatabaseFailureAtThePassEndsTheProcess) {
  auto worker = start({{"LORVANE_DB_PATH", m_dir.file("missing/dir/db.sqlite3")}});
  auto status = worker->wait_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_THAT(worker->err(), HasSubstr("unable to open database file"));
}

TEST_F(WorkerStartup, UnsleepablePollEndsTheProcessAtTheFirstIdlePass) {
  auto worker = start({{"LORVANE_POLL_SECONDS", "-1"}});
  auto status = worker->wait_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(worker->log_lines().size(), 3u);  // the start-up lines were printed
  EXPECT_THAT(worker->err(), HasSubstr("non-negative"));
}

TEST_F(WorkerStartup, DefaultDatabaseIsUnderTheRepositoryRoot) {
  // A copy of the executable in {dir}/repo/bin makes {dir}/repo the root, and
  // so does {dir}/repo/bin as a link to a build's programs elsewhere: the
  // path invoked counts, not where the link leads.
  struct Layout {
    const char* name;
    bool bin_is_link;
  };
  for (const Layout layout : {Layout{"copy", false}, Layout{"linked-bin", true}}) {
    const std::filesystem::path repo = m_dir.path() / layout.name / "repo";
    const std::filesystem::path programs =
        layout.bin_is_link ? m_dir.path() / layout.name / "build" / "bin" : repo / "bin";
    std::filesystem::create_directories(programs);
    std::filesystem::create_directories(repo / "data");
    if (layout.bin_is_link) {
      std::filesystem::create_directory_symlink(programs, repo / "bin");
    }
    std::filesystem::copy_file(WorkerProcess::executable(), programs / "lorvane-worker");
    const std::string db = (repo / "data" / "lorvane.sqlite3").string();
    create_host_database(db);
    auto vars = env();
    vars.erase("LORVANE_DB_PATH");
    // Invoked by a relative path with a detour, from the directory itself.
    WorkerProcess worker(m_dir.path().string(), vars,
                         std::string(layout.name) + "/repo/bin/../bin/lorvane-worker");
    ASSERT_TRUE(worker.wait_for_out("provider=", 10s)) << layout.name;
    EXPECT_EQ(worker.log_lines().at(1), "db=" + db) << layout.name;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(worker.running()) << layout.name;  // it found the file and polls it
    worker.send(SIGTERM);
    EXPECT_TRUE(worker.wait_exit(10s).has_value()) << layout.name;
  }
}

}  // namespace
}  // namespace lorvane::test
