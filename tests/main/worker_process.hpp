// Runs the real bin/lorvane-worker as a child process for the loop's tests,
// through the tests' one child-process harness (tests/support/child_process.hpp).
//
// The child gets a clean environment: PATH and HOME from the test, plus the
// variables given (HF_HUB_OFFLINE=1 unless given otherwise, so no test ever
// reaches for the network). Its standard output and error go to files in
// `work_dir`, read back at any time. The destructor kills a child that still
// runs. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace lorvane::test {

class WorkerProcess {
 public:
  using Env = std::map<std::string, std::string>;

  // Starts `exe` (the built worker unless given) in `work_dir`, with `args`
  // after the program name.
  WorkerProcess(const std::string& work_dir, const Env& env, const std::string& exe = executable(),
                const std::vector<std::string>& args = {});
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess() = default;

  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;
  // The "[worker] " lines of standard output, without the prefix.
  [[nodiscard]] std::vector<std::string> log_lines() const;

  // Waits until standard output holds `needle` `times` times; false after
  // `limit`.
  [[nodiscard]] bool wait_for_out(const std::string& needle, std::chrono::milliseconds limit,
                                  int times = 1) const;
  // The exit status (128 + signal when killed by one), or nothing after
  // `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  void send(int signal_number);
  [[nodiscard]] bool running();
  [[nodiscard]] pid_t pid() const { return m_child->pid(); }

  // The worker executable in the repository's bin/.
  [[nodiscard]] static std::string executable();

 private:
  std::unique_ptr<ChildProcess> m_child;
};

}  // namespace lorvane::test
