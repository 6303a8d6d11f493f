// Helpers of the operator tools' tests: running a built tool as a child
// process, and noticing whether a directory changed.
//
// `run_tool(name, args, env, cwd, input)` runs bin/{name} (LORVANE_BIN_DIR)
// with `args`, the test's environment changed by `env` (a value sets the
// variable, nothing unsets it; LORVANE_DB_PATH is unset and HF_HUB_OFFLINE
// set to 1 unless `env` says otherwise), in `cwd` when it is not empty,
// `input` as its standard input (empty input when none is given), and
// returns its exit status with everything it wrote to standard output and
// standard error. A program killed by a signal has status 128 + signal.
// Throws std::runtime_error when the program cannot be started. Both run
// through the tests' one child-process harness (tests/support/child_process.hpp).
// `StartedTool` does the same in two steps, for a test that signals it.
//
// `snapshot(dir)` maps each file name in `dir` (not recursive) to its size,
// modification time and bytes, so a test can see that a tool wrote nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace lorvane::test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;

[[nodiscard]] std::string tool_path(const std::string& name);

[[nodiscard]] ToolRun run_tool(const std::string& program, const std::vector<std::string>& args,
                               const EnvChanges& env = {}, const std::string& cwd = "",
                               const std::string& input = "");

// Replaces this process with `program` run with `args`; exits with 127
// when it cannot be run. For a child a test has forked itself.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);

// A tool started as `run_tool` starts it, left running so that a test can
// signal it; `wait()` collects it as `run_tool` does. The destructor kills
// and collects a child that was never waited for.
class StartedTool {
 public:
  StartedTool(const std::string& program, const std::vector<std::string>& args,
              const EnvChanges& env = {}, const std::string& cwd = "",
              const std::string& input = "");
  StartedTool(const StartedTool&) = delete;
  StartedTool& operator=(const StartedTool&) = delete;
  ~StartedTool();

  void signal(int signal_number);
  [[nodiscard]] ToolRun wait();
  // Sends `signal_number` after `delay`, then waits as `wait` does.
  [[nodiscard]] ToolRun signal_after(int signal_number, std::chrono::milliseconds delay);

 private:
  std::string m_program;
  std::unique_ptr<ChildProcess> m_child;
};

struct FileState {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime;
  std::string bytes;
  friend bool operator==(const FileState&, const FileState&) = default;
};

[[nodiscard]] std::map<std::string, FileState> snapshot(const std::filesystem::path& dir);

// The whole file as bytes; throws std::runtime_error when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace lorvane::test
