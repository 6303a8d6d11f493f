#include "tests/main/worker_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lorvane::test {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

std::string WorkerProcess::executable() {
  return std::string(LORVANE_BIN_DIR) + "/lorvane-worker";
}

WorkerProcess::WorkerProcess(const std::string& work_dir, const Env& env, const std::string& exe_path,
                             const std::vector<std::string>& args) {
  static int serial = 0;
  std::string stem = work_dir + "/worker-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  m_out_path = stem + ".out";
  m_err_path = stem + ".err";

  Env full = {{"HF_HUB_OFFLINE", "1"}};
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* value = std::getenv(name)) {
      full[name] = value;
    }
  }
  for (const auto& [name, value] : env) {
    full[name] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : full) {
    entries.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, m_out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, m_err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  std::string exe = exe_path;
  std::vector<std::string> words = args;
  std::vector<char*> argv = {exe.data()};
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  int rc = posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + exe);
  }
}

WorkerProcess::~WorkerProcess() {
  if (running()) {
    ::kill(m_pid, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
}

std::string WorkerProcess::out() const { return read_file(m_out_path); }

std::string WorkerProcess::err() const { return read_file(m_err_path); }

std::vector<std::string> WorkerProcess::log_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("[worker] ", 0) == 0) {
      lines.push_back(line.substr(9));
    }
  }
  return lines;
}

bool WorkerProcess::wait_for_out(const std::string& needle, std::chrono::milliseconds limit, int times) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count_of(out(), needle) >= static_cast<std::size_t>(times)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return count_of(out(), needle) >= static_cast<std::size_t>(times);
}

std::optional<int> WorkerProcess::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!m_status) {
    int status = 0;
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return m_status;
}

void WorkerProcess::send(int signal_number) {
  if (running()) {
    ::kill(m_pid, signal_number);
  }
}

bool WorkerProcess::running() { return !wait_exit(std::chrono::milliseconds(0)); }

}  // namespace lorvane::test
