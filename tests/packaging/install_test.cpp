#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/main/worker_process.hpp"
#include "tests/packaging/packaging_support.hpp"
#include "tests/support/host_db.hpp"

namespace lorvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Reads the whole file through its stream buffer into one string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True only when the number of done rows equals count exactly, so a run that has finished only
// some assets still reads as not done.
bool all_done(const std::string& db, std::size_t count) {
  return query_rows(db, "SELECT asset_id FROM asset_ai WHERE status = 'done'").size() == count;
}

// From outside, as an operator would: install into a fresh prefix, check the
// configuration with the installed check, and let the installed worker
// enrich a host database through the installed stand-in station.
class Install : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder and prefix, so one test never sees another's
  // installation; a failed install stops the test here.
  void SetUp() override {
    const Finished installed =
        run_program({"cmake", "--install", LORVANE_BUILD_DIR, "--prefix", m_prefix.string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
  }

  TempDir m_dir;
  // Must stay declared after m_dir, because members are initialised in declaration order and this
  // one reads m_dir.path().
  fs::path m_prefix = m_dir.path() / "prefix";
};

TEST_F(Install, PutsProgramsUnitsAndDocumentsUnderThePrefix) {
  // Every program of the build's one list, and nothing else.
  const std::vector<std::string> programs = listed_programs();
  const std::set<std::string> expected(programs.begin(), programs.end());
  // A floor of nine keeps an empty or cut-short list from making the set comparison below pass
  // trivially.
  EXPECT_GE(expected.size(), 9u);
  std::set<std::string> installed;
  for (const auto& entry : fs::directory_iterator(m_prefix / "bin")) {
    installed.insert(entry.path().filename().string());
    // Every installed file must also be executable by this process.
    EXPECT_EQ(::access(entry.path().c_str(), X_OK), 0) << entry.path();
  }
  // Set equality catches both a listed program that was not installed and an installed file that
  // is not listed.
  EXPECT_EQ(installed, expected);
  const fs::path docs = m_prefix / "share" / "doc" / "lorvane-worker";
  for (const char* doc : {"README.md", "host-tables.md", "lorvane-worker.env.example"}) {
    EXPECT_TRUE(fs::exists(docs / doc)) << doc;
  }
  // A manual page of each program, made from its --help.
  for (const std::string& program : expected) {
    EXPECT_TRUE(fs::exists(m_prefix / "share" / "man" / "man1" / (program + ".1.gz"))) << program;
  }
  const fs::path units = m_prefix / "lib" / "systemd" / "system";
  // Worked out once, outside the loop, because it runs systemd-analyze on a probe unit.
  const auto why_not = unit_verification_unavailable();
  // Walks the source folder, not the installed one, so a unit left out of the install fails the
  // existence check just below.
  for (const auto& entry :
       fs::directory_iterator(fs::path(LORVANE_SOURCE_DIR) / "packaging" / "systemd")) {
    const fs::path unit = units / entry.path().filename();
    ASSERT_TRUE(fs::exists(unit)) << "not installed: " << entry.path();
    const std::string text = read_text(unit);
    EXPECT_THAT(text, Not(HasSubstr("/usr/local/"))) << unit;
    // Every program a unit starts is an installed one; the worker's units
    // start the worker, a timer has its service beside it.
    const std::regex exec_start("(^|\n)ExecStart=([^ \n]*)");
    // Counts the ExecStart lines; every unit but a timer must have exactly one.
    std::size_t programs = 0;
    // Group 2 is the first word after an ExecStart= at a line start:
    // "ExecStart=/p/bin/lorvane-check --before-start" yields "/p/bin/lorvane-check".
    for (auto it = std::sregex_iterator(text.begin(), text.end(), exec_start);
         it != std::sregex_iterator(); ++it) {
      const fs::path program = (*it)[2].str();
      // The program must sit directly in the prefix's bin folder, so a unit with a fixed system
      // path fails here.
      EXPECT_EQ(program.parent_path(), m_prefix / "bin") << unit;
      EXPECT_TRUE(fs::exists(program)) << program;
      ++programs;
    }
    const std::string name = unit.filename().string();
    // A prefix test, matching both lorvane-worker.service and the template
    // lorvane-worker@.service.
    if (name.rfind("lorvane-worker", 0) == 0) {
      // The check, which then runs the installed worker in its place.
      EXPECT_THAT(text, HasSubstr("ExecStart=" + (m_prefix / "bin" / "lorvane-check").string() +
                                  " --before-start --exec " +
                                  (m_prefix / "bin" / "lorvane-worker").string() + "\n"))
          << unit;
      EXPECT_TRUE(fs::exists(m_prefix / "bin" / "lorvane-worker"));
    }
    // A timer starts nothing itself; for lorvane-metrics.timer the stem gives
    // lorvane-metrics.service, which must be installed beside it.
    if (unit.extension() == ".timer") {
      EXPECT_TRUE(fs::exists(units / (unit.stem().string() + ".service"))) << unit;
    } else {
      EXPECT_EQ(programs, 1u) << unit;
    }
    // Where systemd-analyze cannot verify units here, this step is skipped and the other checks
    // still run.
    if (!why_not) {
      EXPECT_EQ(verify_unit(unit), "") << unit;
    }
  }
}

TEST_F(Install, InstalledWorkerEnrichesAHostDatabaseThroughTheStandIn) {
  const std::string db = m_dir.file("host/lorvane.sqlite3");
  const std::string project = m_dir.file("host/project");
  fs::create_directories(m_dir.path() / "host");
  const std::string demo_host = std::string(LORVANE_BIN_DIR) + "/lorvane-demo-host";
  ASSERT_EQ(run_program({demo_host, "init", db}).status, 0);
  const Finished samples = run_program({demo_host, "samples", db, project});
  ASSERT_EQ(samples.status, 0) << samples.output;
  // Every row of asset_ai counts, so later each one must reach done.
  const std::size_t count = query_rows(db, "SELECT asset_id FROM asset_ai").size();
  // With no assets, all_done would be true at once and the test would prove nothing.
  ASSERT_GT(count, 0u);

  const fs::path bin = m_prefix / "bin";
  // Port 0 lets the station take a free port, which it then reports on standard error.
  WorkerProcess station(m_dir.path().string(), {}, (bin / "lorvane-station-standin").string(),
                        {"--port", "0"});
  const int port = wait_for_standin_port(station);
  ASSERT_NE(port, 0) << station.err();

  // A poll of 0.1 seconds keeps the worker picking up assets quickly; the tiny model comes from
  // the source tree, not the prefix.
  const WorkerProcess::Env env = {
      {"LORVANE_DB_PATH", db},
      {"LORVANE_ENDPOINT", "http://127.0.0.1:" + std::to_string(port)},
      {"LORVANE_POLL_SECONDS", "0.1"},
      {"LORVANE_EMBEDDING_MODEL",
       std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model"},
  };
  WorkerProcess check(m_dir.path().string(), env, (bin / "lorvane-check").string());
  // The check alone must finish with status 0 within thirty seconds.
  ASSERT_EQ(check.wait_exit(30s), std::optional<int>(0)) << check.out() << check.err();
  EXPECT_THAT(check.out(), HasSubstr("no problems: the worker would run cleanly"));

  // Started as the units start it: the check, then the worker in its place
  // (one process: the signal reaches the worker, its status is the unit's).
  WorkerProcess worker(m_dir.path().string(), env, (bin / "lorvane-check").string(),
                       {"--before-start", "--exec", (bin / "lorvane-worker").string()});
  bool done = false;
  // At most 600 sleeps of 100 ms, so one minute; the loop also stops as soon as the worker exits,
  // so a crash is reported without the full wait.
  for (int i = 0; i < 600 && !done && worker.running(); ++i) {
    std::this_thread::sleep_for(100ms);
    done = all_done(db, count);
  }
  ASSERT_TRUE(done) << worker.out() << worker.err();
  EXPECT_EQ(query_rows(db, "SELECT asset_id FROM asset_embeddings").size(), count);
  EXPECT_TRUE(fs::is_directory(fs::path(project) / "named"));
  worker.send(SIGTERM);
  // 143 is 128 plus 15, the number of SIGTERM.
  EXPECT_EQ(worker.wait_exit(20s), std::optional<int>(143));
  // The check's line and the worker's both appear in this one process's output, showing the check
  // ran first and the worker then took its place.
  EXPECT_THAT(worker.out(), HasSubstr("no problem that would fail assets: the worker may start"));
  EXPECT_THAT(worker.out(), HasSubstr("[worker] db=" + db));
}

}  // namespace
}  // namespace lorvane::test
