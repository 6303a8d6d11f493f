// The lorvane-station-standin program as a child process: it prints where it
// listens, answers there, and ends cleanly on SIGINT and SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

// Declared here so that posix_spawn can pass the test's own environment to the child.
extern char** environ;

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;

// The station program with its standard error read through a pipe.
class StationProcess {
 public:
  // The child's standard error is duplicated onto the pipe's write end, and the read end is closed
  // in the child. The parent keeps only the read end, wrapped as a FILE* for line reads.
  explicit StationProcess(const std::vector<std::string>& args) {
    const std::string program = LORVANE_STANDIN_PROGRAM;
    int fds[2];
    if (pipe(fds) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // argv[0] is the program path. The const_casts only satisfy posix_spawn's char* signature, and
    // the strings outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end whether or not the spawn worked. Once the child
    // exits, fgets then sees end of file instead of blocking.
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start " + program);
    }
    m_stderr = fdopen(fds[0], "r");
  }
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;
  // A child that was never waited for is killed with SIGKILL and reaped, so a failed assertion
  // does not leave a station running.
  ~StationProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      (void)wait_for_exit();
    }
    if (m_stderr != nullptr) {
      fclose(m_stderr);
    }
  }

  // The next line of standard error, or "" at its end.
  std::string read_line() {
    // A line longer than 4095 characters comes back in pieces over several calls.
    char buffer[4096];
    if (fgets(buffer, sizeof buffer, m_stderr) == nullptr) {
      return "";
    }
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    return line;
  }

  void signal(int number) { kill(m_pid, number); }

  // The raw wait status.
  int wait_for_exit() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    // Setting m_pid to -1 stops the destructor from signalling or waiting on a process that is
    // already reaped.
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_stderr = nullptr;
};

int port_from(const std::string& listening_line) {
  const std::size_t colon = listening_line.find("127.0.0.1:");
  return colon == std::string::npos ? -1 : std::atoi(listening_line.c_str() + colon + 10);
}

TEST(StationProcess, ListensAnswersAndStopsCleanlyOnEitherSignal) {
  // Each signal gets a fresh process, and each process has its own free port.
  for (const int stop_signal : {SIGINT, SIGTERM}) {
    StationProcess station({"--port", "0"});
    const std::string listening = station.read_line();
    ASSERT_THAT(listening, HasSubstr("[standin] listening on http://127.0.0.1:"));
    EXPECT_THAT(listening, HasSubstr("stand-in"));

    httplib::Client client("127.0.0.1", port_from(listening));
    // An https URL is not a data URL, so the station answers 400 and writes a caption log line to
    // standard error.
    const httplib::Result reply =
        client.Post("/v1/caption", R"({"image_url": "https://x/a.png"})", "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_THAT(station.read_line(), HasSubstr("[standin] caption -> 400"));

    station.signal(stop_signal);
    const int status = station.wait_for_exit();
    // WIFEXITED means the program caught the signal and returned normally, rather than being ended
    // by the signal itself.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << stop_signal;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(station.read_line(), HasSubstr("[standin] stopped by"));
  }
}

// A non-numeric port makes the program print the error, then its usage, and exit with status 2.
TEST(StationProcess, RefusesABadOptionWithItsUsage) {
  StationProcess station({"--port", "http"});
  EXPECT_EQ(station.read_line(),
            "lorvane-station-standin: --port: expected a whole number from 0 to 65535, got 'http'");
  EXPECT_THAT(station.read_line(), HasSubstr("usage: lorvane-station-standin"));
  const int status = station.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace lorvane::test
