/*
 * Starts the real worker through WorkerFixture and checks its behaviour at startup: the lines a
 * healthy start prints, the status and error text for bad settings and arguments, the
 * what-and-where format of fatal failures with their hints, and how the default database is found
 * from the path the program was invoked by. Each case builds its own WorkerProcess in the
 * fixture's directory and allows ten seconds for output or exit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/main/worker_fixture.hpp"

namespace lorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class WorkerStartup : public WorkerFixture {};

TEST_F(WorkerStartup, PrintsItsLinesThenIdlePassesPrintNothing) {
  // The endpoint is given with a trailing /v1/, yet the expected station_endpoint line is the bare
  // base URL.
  auto worker = start({{"LORVANE_ENDPOINT", m_station.base_url() + "/v1/"}});
  ASSERT_TRUE(worker->wait_for_out("provider=", 10s));
  std::this_thread::sleep_for(500ms);  // several idle passes at 0.05 s
  EXPECT_THAT(worker->log_lines(),
              ElementsAre("station_endpoint=" + m_station.base_url(), "db=" + m_db,
                          "provider=LocalStationProvider model=lorvane_station"));
  // Zero requests after the idle passes, with log_lines still holding just the three startup
  // lines, show that an idle pass neither prints nor calls the station.
  EXPECT_EQ(m_station.request_count(), 0u);
  EXPECT_TRUE(worker->running());
}

TEST_F(WorkerStartup, FailuresEndTheProcessBeforeAnyLine) {
  struct Case {
    WorkerProcess::Env env;
    std::string message;
  };
  // Each case must fail before any standard output line, so out() is empty and only a substring of
  // standard error is checked; the empty-provider case includes the newline, so nothing may follow
  // the '='.
  const Case cases[] = {
      {{{"LORVANE_POLL_SECONDS", ""}}, "LORVANE_POLL_SECONDS"},
      {{{"LORVANE_POLL_SECONDS", "soon"}}, "LORVANE_POLL_SECONDS"},
      {{{"LORVANE_PROVIDER", ""}}, "Unknown LORVANE_PROVIDER=\n"},
      {{{"LORVANE_PROVIDER", "HuggingFace"}}, "Unknown LORVANE_PROVIDER=HuggingFace"},
      {{{"LORVANE_PROVIDER", "huggingface"}}, "HF_ENDPOINT_URL"},
      {{{"LORVANE_PROVIDER", "huggingface"}, {"HF_ENDPOINT_URL", "http://127.0.0.1:9/x"}},
       "HF_TOKEN"},
  };
  for (const auto& c : cases) {
    // Each case starts a fresh worker, and the ASSERT on the status stops the loop if one worker
    // never exits.
    WorkerProcess worker(m_dir.path().string(), env(c.env));
    auto status = worker.wait_exit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(worker.out(), "");
    EXPECT_THAT(worker.err(), HasSubstr(c.message));
  }
}

TEST_F(WorkerStartup, HostedEndpointHasNoStationLine) {
  // Empty HF_ENDPOINT_URL and HF_TOKEN still get past startup, and the expected lines have no
  // station_endpoint line, so db= comes first.
  auto worker =
      start({{"LORVANE_PROVIDER", "huggingface"}, {"HF_ENDPOINT_URL", ""}, {"HF_TOKEN", ""}});
  ASSERT_TRUE(worker->wait_for_out("provider=", 10s));
  EXPECT_THAT(worker->log_lines(),
              ElementsAre("db=" + m_db, "provider=HuggingFaceProvider model=huggingface_endpoint"));
}

// "--help" or "--version" alone is answered on standard output
// (tests/packaging/programs_test.cpp); every other argument is refused.
TEST_F(WorkerStartup, AnyOtherArgumentPrintsTheUsageAndExitsTwoBeforeReadingAnything) {
  // A path never created: the final check proves a refused argument stops the worker before its
  // database is opened or created.
  const std::string db = m_dir.file("never-made.sqlite3");
  // "--help" or "--version" followed by anything is refused as well, and the error quotes the
  // first argument, e.g. '--help' for {"--help", "now"}.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help", "now"},
                                               {"-x"},
                                               {"--version", "--help"},
                                               {"run", "now"}}) {
    WorkerProcess worker(m_dir.path().string(), env({{"LORVANE_DB_PATH", db}}),
                         WorkerProcess::executable(), args);
    auto status = worker.wait_exit(10s);
    ASSERT_TRUE(status.has_value()) << args.front();
    // Status 2 for a refused argument, unlike the status 1 of the fatal failures below.
    EXPECT_EQ(*status, 2) << args.front();
    EXPECT_EQ(worker.out(), "") << args.front();
    EXPECT_THAT(worker.err(), HasSubstr("usage: lorvane-worker")) << args.front();
    EXPECT_THAT(worker.err(), HasSubstr("'" + args.front() + "'"));
  }
  EXPECT_FALSE(std::filesystem::exists(db));
}

// The fatal line names the program, the step and the path or setting, then
// carries the platform's message verbatim; a hint follows for common causes.
TEST_F(WorkerStartup, FatalFailuresSayWhatAndWhere) {
  const std::string missing_dir = m_dir.file("missing/dir/db.sqlite3");
  const std::string typo = m_dir.file("lorvane.sqlite");
  const std::string not_db = m_dir.file("notes.txt");
  // The text makes the file exist and hold non-database bytes, which gives the "file is not a
  // database" case.
  std::ofstream(not_db)
      << "these are not the pages of a database, but they are long enough to be read as a header\n";
  const std::string pipe = m_dir.file("pipe.sqlite3");
  // A named pipe at a database path; the checks after the loop confirm it is still a FIFO and
  // gained no .workers folder.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    WorkerProcess::Env env;
    std::string line;
    std::string hint;
    // How many startup lines reach standard output before the failure: 3 when the database or poll
    // step fails, 0 when a setting is rejected before any line.
    std::size_t start_lines;
  };
  // The -1 case expects "-1.0" in its line, so the value was read as a number before the sleep
  // rejected it; the two setting cases expect a hint naming lorvane-check.
  const Case cases[] = {
      {{{"LORVANE_DB_PATH", missing_dir}},
       "lorvane-worker: opening the database (" + missing_dir + "): unable to open database file\n",
       "folder " + m_dir.file("missing/dir") + " does not exist",
       3},
      {{{"LORVANE_DB_PATH", typo}},
       "lorvane-worker: the job query (" + typo + "): no such table: assets\n",
       "created it just now as an empty database",
       3},
      {{{"LORVANE_DB_PATH", not_db}},
       "lorvane-worker: opening the database (" + not_db + "): file is not a database\n",
       "is not an SQLite database file",
       3},
      // Told by its status, never opened: no disk failure is suspected.
      {{{"LORVANE_DB_PATH", pipe}},
       "lorvane-worker: opening the database (" + pipe + "): " + pipe +
           " is a named pipe, not a database file\n",
       pipe + " is a named pipe, not a database file: the worker needs the host application's "
              "SQLite file",
       3},
      {{{"LORVANE_DB_PATH", ""}},
       "lorvane-worker: the job query (): no such table: assets\n",
       "LORVANE_DB_PATH is set but empty",
       3},
      {{{"LORVANE_POLL_SECONDS", "-1"}},
       "lorvane-worker: the poll sleep (LORVANE_POLL_SECONDS=-1.0): sleep length must be "
       "non-negative\n",
       "LORVANE_POLL_SECONDS must be 0 or a positive number of seconds",
       3},
      {{{"LORVANE_POLL_SECONDS", "soon"}},
       "lorvane-worker: reading a setting (LORVANE_POLL_SECONDS): LORVANE_POLL_SECONDS='soon' is "
       "not a number of "
       "seconds\n",
       "lorvane-check",
       0},
      {{{"LORVANE_PROVIDER", "hf"}},
       "lorvane-worker: choosing the provider (LORVANE_PROVIDER=hf): Unknown LORVANE_PROVIDER=hf\n",
       "lorvane-check",
       0},
  };
  for (const auto& c : cases) {
    WorkerProcess worker(m_dir.path().string(), env(c.env));
    auto status = worker.wait_exit(10s);
    ASSERT_TRUE(status.has_value()) << c.line;
    // Status 1 for every fatal failure, unlike 2 for a refused argument.
    EXPECT_EQ(*status, 1) << c.line;
    EXPECT_EQ(worker.log_lines().size(), c.start_lines) << c.line;
    EXPECT_THAT(worker.err(), HasSubstr(c.line));
    EXPECT_THAT(worker.err(), HasSubstr("lorvane-worker: hint: "));
    EXPECT_THAT(worker.err(), HasSubstr(c.hint));
  }
  // Opening a path where no file is still creates the file.
  EXPECT_TRUE(std::filesystem::exists(typo));
  // A start that never opened its database leaves no live-worker folder.
  EXPECT_FALSE(std::filesystem::exists(not_db + ".workers"));
  EXPECT_FALSE(std::filesystem::exists(pipe + ".workers"));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  // A directory given as the database path is checked apart from the table: only the
  // what-and-where prefix is asserted, with no fixed message or hint, and no .workers folder may
  // appear.
  const std::string folder_db = m_dir.file("a-folder");
  std::filesystem::create_directory(folder_db);
  WorkerProcess worker(m_dir.path().string(), env({{"LORVANE_DB_PATH", folder_db}}));
  ASSERT_TRUE(worker.wait_exit(10s).has_value());
  EXPECT_THAT(worker.err(), HasSubstr("lorvane-worker: opening the database (" + folder_db + ")"));
  EXPECT_FALSE(std::filesystem::exists(folder_db + ".workers"));
}

TEST_F(WorkerStartup, DefaultDatabaseIsUnderTheRepositoryRoot) {
  // A copy of the executable in {dir}/repo/bin makes {dir}/repo the root, and
  // so does {dir}/repo/bin as a link to a build's programs elsewhere: the
  // path invoked counts, not where the link leads.
  struct Layout {
    const char* name;
    bool bin_is_link;
  };
  // Each layout works under its own subdirectory of m_dir, so the two never share files.
  for (const Layout layout : {Layout{"copy", false}, Layout{"linked-bin", true}}) {
    const std::filesystem::path repo = m_dir.path() / layout.name / "repo";
    const std::filesystem::path programs =
        layout.bin_is_link ? m_dir.path() / layout.name / "build" / "bin" : repo / "bin";
    std::filesystem::create_directories(programs);
    std::filesystem::create_directories(repo / "data");
    if (layout.bin_is_link) {
      // repo/bin becomes a link to build/bin, where the executable is copied next.
      std::filesystem::create_directory_symlink(programs, repo / "bin");
    }
    std::filesystem::copy_file(WorkerProcess::executable(), programs / "lorvane-worker");
    const std::string db = (repo / "data" / "lorvane.sqlite3").string();
    // The database is made at the expected default, repo/data/lorvane.sqlite3, before the worker
    // starts.
    create_host_database(db);
    auto vars = env();
    // Without LORVANE_DB_PATH the worker must fall back to its default path.
    vars.erase("LORVANE_DB_PATH");
    // Invoked by a relative path with a detour, from the directory itself.
    WorkerProcess worker(m_dir.path().string(), vars,
                         std::string(layout.name) + "/repo/bin/../bin/lorvane-worker");
    ASSERT_TRUE(worker.wait_for_out("provider=", 10s)) << layout.name;
    // at(1) is the second startup line; at() throws rather than reading past the end if fewer
    // lines came.
    EXPECT_EQ(worker.log_lines().at(1), "db=" + db) << layout.name;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(worker.running()) << layout.name;  // it found the file and polls it
    // SIGTERM ends the polling worker so each layout's process has exited before the next starts;
    // only that it exits in time is checked, not its status.
    worker.send(SIGTERM);
    EXPECT_TRUE(worker.wait_exit(10s).has_value()) << layout.name;
  }
}

}  // namespace
}  // namespace lorvane::test
