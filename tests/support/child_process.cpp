/*
 * Starts a program with posix_spawn, giving it an input file and two capture files on descriptors
 * 0, 1 and 2. The test reads the captures by rereading whole files while the child runs. Exit is
 * learned either by polling waitpid with WNOHANG or by one blocking waitpid. The status is cached
 * in `m_status` because a reaped child cannot be waited for again. Every later query, signal and
 * the destructor go by that cache.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lorvane::test {

namespace {

// Each search resumes one past the last match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// A new empty file under /tmp, closed; its path.
std::string temporary_file() {
  // mkstemp rewrites the X's in place, so `name` ends up holding the real path.
  char name[] = "/tmp/lorvane-child-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) {
    throw std::runtime_error("cannot make a temporary file");
  }
  ::close(fd);
  return name;
}

// A map keeps names unique and sorted. Each entry of `options.env` overrides or removes what came
// before, and a later entry wins over an earlier one for the same name.
std::map<std::string, std::string> child_environment(const ChildOptions& options) {
  std::map<std::string, std::string> env;
  if (options.clean_environment) {
    // A sanitized build's children report and stop as the test itself does.
    for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) {
        env[name] = value;
      }
    }
  } else {
    // Entries without '=' are skipped.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) {
        env[text.substr(0, equals)] = text.substr(equals + 1);
      }
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  return env;
}

// Removes a file when it goes.
class RemovedFile {
 public:
  explicit RemovedFile(std::string path) : m_path(std::move(path)) {}
  RemovedFile(const RemovedFile&) = delete;
  RemovedFile& operator=(const RemovedFile&) = delete;
  ~RemovedFile() { ::unlink(m_path.c_str()); }
  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The capture paths are set before anything can throw. Only temporary captures are marked for
// removal; a caller's stem files stay behind.
ChildProcess::ChildProcess(const std::string& program, const ChildOptions& options) {
  if (options.capture_stem.empty()) {
    m_out_path = temporary_file();
    m_err_path = temporary_file();
    m_remove_captures = true;
  } else {
    m_out_path = options.capture_stem + ".out";
    m_err_path = options.capture_stem + ".err";
  }
  // The input goes through a file rather than a pipe, so the test never has to feed the child
  // while it runs.
  const RemovedFile input(temporary_file());
  {
    std::ofstream in(input.path(), std::ios::binary | std::ios::trunc);
    in.write(options.input.data(), static_cast<std::streamsize>(options.input.size()));
    if (!in) {
      throw std::runtime_error("cannot write the input of " + program);
    }
  }

  // `entries` owns the strings that `envp` points into, so it must live until posix_spawn returns.
  std::vector<std::string> entries;
  for (const auto& [name, value] : child_environment(options)) {
    entries.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  // `exe` and `words` are mutable copies because argv wants non-const char pointers.
  std::string exe = program;
  std::vector<std::string> words = options.args;
  std::vector<char*> argv = {exe.data()};
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.path().c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, m_out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, m_err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  // Searches no PATH: `program` must be a path to the executable.
  const int rc = posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    m_pid = -1;
    throw std::runtime_error("cannot start " + program);
  }
}

// Only a child whose status was never collected is killed and then reaped, so no zombie is left
// behind.
ChildProcess::~ChildProcess() {
  if (m_pid > 0 && !m_status) {
    ::kill(m_pid, SIGKILL);
    int ignored = 0;
    ::waitpid(m_pid, &ignored, 0);
  }
  if (m_remove_captures) {
    ::unlink(m_out_path.c_str());
    ::unlink(m_err_path.c_str());
  }
}

std::string ChildProcess::out() const { return file_text(m_out_path); }

std::string ChildProcess::err() const { return file_text(m_err_path); }

// Polls every 20 ms, rereading the whole output each time. One last check after the deadline means
// a limit of zero still looks once.
bool ChildProcess::wait_for_out(const std::string& needle, std::chrono::milliseconds limit,
                                int times) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count_of(out(), needle) >= static_cast<std::size_t>(times)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return count_of(out(), needle) >= static_cast<std::size_t>(times);
}

namespace {

// A normal exit gives its code; a signal gives 128 plus its number, so SIGKILL (9) gives 137.
int exit_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

// Nonblocking waitpid every 10 ms until the deadline. A status already cached is returned without
// calling waitpid again.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!m_status) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_status = exit_status(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return m_status;
}

// Blocks in waitpid; failing to reap our own pid throws.
int ChildProcess::wait() {
  if (!m_status) {
    int status = 0;
    if (::waitpid(m_pid, &status, 0) != m_pid) {
      throw std::runtime_error("lost the child " + std::to_string(m_pid));
    }
    m_status = exit_status(status);
  }
  return *m_status;
}

// Checking `running` first reaps a child that has ended, so no signal goes to a pid already
// collected.
void ChildProcess::send(int signal_number) {
  if (running()) {
    ::kill(m_pid, signal_number);
  }
}

// A zero limit makes exactly one nonblocking waitpid.
bool ChildProcess::running() { return !wait_exit(std::chrono::milliseconds(0)); }

}  // namespace lorvane::test
