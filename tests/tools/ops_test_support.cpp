#include "tests/tools/ops_test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lorvane::test {

// A temporary file that the child writes one stream into.
class StartedTool::Capture {
 public:
  Capture() {
    char name[] = "/tmp/lorvane-ops-capture-XXXXXX";
    m_fd = ::mkstemp(name);
    if (m_fd < 0) {
      throw std::runtime_error("cannot make a capture file");
    }
    m_path = name;
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    ::close(m_fd);
    ::unlink(m_path.c_str());
  }
  [[nodiscard]] int fd() const { return m_fd; }
  [[nodiscard]] std::string text() const { return read_file(m_path); }

 private:
  int m_fd = -1;
  std::string m_path;
};

namespace {

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const EnvChanges& env, const std::string& cwd, int in_fd, int out_fd,
                             int err_fd) {
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::unsetenv("LORVANE_DB_PATH");
  ::setenv("HF_HUB_OFFLINE", "1", 1);
  for (const auto& [name, value] : env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
    ::_exit(126);
  }
  exec_program(program, args);
}

}  // namespace

void exec_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

std::string tool_path(const std::string& name) {
  return std::string(LORVANE_BIN_DIR) + "/" + name;
}

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args,
                 const EnvChanges& env, const std::string& cwd, const std::string& input) {
  return StartedTool(program, args, env, cwd, input).wait();
}

StartedTool::StartedTool(const std::string& program, const std::vector<std::string>& args,
                         const EnvChanges& env, const std::string& cwd, const std::string& input)
    : m_program(program), m_out(std::make_unique<Capture>()), m_err(std::make_unique<Capture>()) {
  Capture in;
  if (::write(in.fd(), input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
      ::lseek(in.fd(), 0, SEEK_SET) != 0) {
    throw std::runtime_error("cannot write the input of " + program);
  }
  m_pid = ::fork();
  if (m_pid < 0) {
    throw std::runtime_error("cannot start " + program);
  }
  if (m_pid == 0) {
    exec_child(program, args, env, cwd, in.fd(), m_out->fd(), m_err->fd());
  }
}

StartedTool::~StartedTool() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int ignored = 0;
    ::waitpid(m_pid, &ignored, 0);
  }
}

void StartedTool::signal(int signal_number) {
  if (m_pid > 0) {
    ::kill(m_pid, signal_number);
  }
}

ToolRun StartedTool::signal_after(int signal_number, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  signal(signal_number);
  return wait();
}

ToolRun StartedTool::wait() {
  int wstatus = 0;
  if (m_pid <= 0 || ::waitpid(m_pid, &wstatus, 0) != m_pid) {
    throw std::runtime_error("lost the child running " + m_program);
  }
  m_pid = -1;
  ToolRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = m_out->text();
  run.err = m_err->text();
  if (run.status == 127) {
    throw std::runtime_error("cannot run " + m_program + ": " + run.err);
  }
  return run;
}

std::map<std::string, FileState> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, FileState> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    FileState state;
    if (entry.is_regular_file()) {
      state.size = entry.file_size();
      state.mtime = entry.last_write_time();
      state.bytes = read_file(entry.path());
    }
    out[entry.path().filename().string()] = std::move(state);
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace lorvane::test
