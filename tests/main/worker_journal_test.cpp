// Journal priorities from outside: the real worker with its standard output
// and error on one file, as systemd gives a service one journal stream, and
// JOURNAL_STREAM naming that file, another file, or nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/main/worker_fixture.hpp"

extern char** environ;

namespace lorvane::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string stream_name(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return "";
  }
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The worker with standard output and standard error on one open file at
// `out` (made beforehand, so its inode is known), until `done(output)` holds
// or it ends; then SIGTERM. Gives what it wrote.
std::string run_worker(const std::string& out, const WorkerProcess::Env& env,
                       const std::function<bool(const std::string&)>& done) {
  std::vector<std::string> entries = {"HF_HUB_OFFLINE=1"};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      entries.push_back(std::string(name) + "=" + value);
    }
  }
  for (const auto& [name, value] : env) {
    entries.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string exe = WorkerProcess::executable();
  char* argv[] = {exe.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_APPEND, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe;
    return "";
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 400 && !done(read_file(out)); ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  return read_file(out);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Each line's "<N>" prefix as N, or 0 without one; the lines without them.
std::pair<std::vector<int>, std::string> split_priorities(const std::string& text) {
  std::vector<int> priorities;
  std::string bare;
  const std::regex prefix("^<([0-7])>");
  for (const std::string& line : lines_of(text)) {
    std::smatch match;
    if (std::regex_search(line, match, prefix)) {
      priorities.push_back(std::stoi(match[1]));
      bare += line.substr(match[0].length()) + "\n";
    } else {
      priorities.push_back(0);
      bare += line + "\n";
    }
  }
  return {priorities, bare};
}

enum class Stream { names_output, names_another_file, unset };

struct Case {
  const char* name;
  Stream stream;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class JournalPriorities : public WorkerFixture, public ::testing::WithParamInterface<Case> {
 protected:
  WorkerProcess::Env journal_env(const std::string& out, WorkerProcess::Env extra) {
    const std::string other = m_dir.file("other-stream");
    std::ofstream(other).flush();
    if (GetParam().stream == Stream::names_output) {
      extra["JOURNAL_STREAM"] = stream_name(out);
    } else if (GetParam().stream == Stream::names_another_file) {
      extra["JOURNAL_STREAM"] = stream_name(other);
    }
    return env(extra);
  }
  bool journal() const { return GetParam().stream == Stream::names_output; }
};

// A failed asset is a warning, a re-queue a notice, every other line info;
// with the prefixes taken away, the lines are those of a worker without a
// journal.
TEST_P(JournalPriorities, FailedAssetIsAWarningAndReQueueANotice) {
  add_asset("a1", "2024-05-01T12:00:00Z");
  add_asset("a2", "2024-05-01T12:00:01Z");
  script_plain_success("a cat");
  m_station.push_reply("/v1/caption", StationReply::text("model exploded", 500));
  m_station.push_reply("/v1/caption", StationReply::text("queue is full", 503));
  const std::string out = m_dir.file("journal.out");
  std::ofstream(out).flush();
  const std::string text = run_worker(
      out,
      journal_env(out, {{"LORVANE_RETRY_BACKOFF_SECONDS", "0"},
                        {"LORVANE_EMBEDDING_MODEL",
                         std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model"}}),
      [](const std::string& output) { return output.find("done asset=a2") != std::string::npos; });

  const auto [priorities, bare] = split_priorities(text);
  const std::vector<std::string> expected = {
      "[worker] station_endpoint=" + m_station.base_url(),
      "[worker] db=" + m_db,
      "[worker] provider=LocalStationProvider model=lorvane_station",
      "[worker] processing asset=a1 file=upload-a1.png",
      "[worker] failed asset=a1: station caption failed: 500 model exploded",
      "[worker] processing asset=a2 file=upload-a2.png",
      "[worker] transient error; re-queued asset=a2: station caption failed: 503 queue is full "
      "(sleep 0.0s)",
      "[worker] processing asset=a2 file=upload-a2.png",
      "[worker] done asset=a2",
      "lorvane-worker: interrupted by SIGTERM",
  };
  ASSERT_THAT(lines_of(bare), ElementsAreArray(expected)) << text;
  if (journal()) {
    EXPECT_THAT(priorities, ElementsAreArray({6, 6, 6, 6, 4, 6, 5, 6, 6, 6})) << text;
  } else {
    EXPECT_EQ(text, bare);
  }
}

// A failure that ends the worker: its last words are errors, line by line,
// with no warning before them that the worker runs on (it does not); without
// a journal they are the same bytes as ever.
TEST_P(JournalPriorities, LastWordsAreErrors) {
  const std::string missing = m_dir.file("missing/folder/db.sqlite3");
  const std::string out = m_dir.file("journal.out");
  std::ofstream(out).flush();
  const std::string text = run_worker(out, journal_env(out, {{"LORVANE_DB_PATH", missing}}),
                                      [](const std::string&) { return false; });
  const auto [priorities, bare] = split_priorities(text);
  const std::vector<std::string> lines = lines_of(bare);
  ASSERT_GE(lines.size(), 5u) << text;
  EXPECT_THAT(text, Not(HasSubstr("will not see this worker")));
  EXPECT_THAT(text, Not(HasSubstr("the worker runs on")));
  EXPECT_EQ(lines[3],
            "lorvane-worker: opening the database (" + missing + "): unable to open database file");
  EXPECT_THAT(lines[4], HasSubstr("lorvane-worker: hint:"));
  if (journal()) {
    for (std::size_t i = 0; i < priorities.size(); ++i) {
      EXPECT_EQ(priorities[i], i < 3 ? 6 : 3) << lines[i];
    }
  } else {
    EXPECT_EQ(text, bare);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, JournalPriorities,
                         ::testing::Values(Case{"NamesTheOutput", Stream::names_output},
                                           Case{"NamesAnotherFile", Stream::names_another_file},
                                           Case{"Unset", Stream::unset}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lorvane::test
