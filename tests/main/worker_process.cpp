/*
 * Wraps one ChildProcess started in `work_dir` with a cleared environment, the given variables and
 * a capture file stem unique within this test process. Every query, wait and signal is passed
 * straight to that child, and log_lines filters the child's standard output.
 */
#include "tests/main/worker_process.hpp"

#include <unistd.h>

#include <sstream>

namespace lorvane::test {

std::string WorkerProcess::executable() { return std::string(LORVANE_BIN_DIR) + "/lorvane-worker"; }

WorkerProcess::WorkerProcess(const std::string& work_dir, const Env& env, const std::string& exe,
                             const std::vector<std::string>& args) {
  // Counts constructions in this process, so two workers in one work_dir get distinct capture
  // stems, e.g. worker-4242-1 then worker-4242-2.
  static int serial = 0;
  ChildOptions options;
  options.args = args;
  options.clean_environment = true;
  // Put first, so the caller's entries always follow it in the list.
  options.env.emplace_back("HF_HUB_OFFLINE", "1");
  for (const auto& [name, value] : env) {
    options.env.emplace_back(name, value);
  }
  options.cwd = work_dir;
  options.capture_stem =
      work_dir + "/worker-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  m_child = std::make_unique<ChildProcess>(exe, options);
}

std::string WorkerProcess::out() const { return m_child->out(); }

std::string WorkerProcess::err() const { return m_child->err(); }

std::vector<std::string> WorkerProcess::log_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out());
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 matches only at the start of the line; substr(9) drops exactly the nine
    // characters of "[worker] ".
    if (line.rfind("[worker] ", 0) == 0) {
      lines.push_back(line.substr(9));
    }
  }
  return lines;
}

bool WorkerProcess::wait_for_out(const std::string& needle, std::chrono::milliseconds limit,
                                 int times) const {
  return m_child->wait_for_out(needle, limit, times);
}

std::optional<int> WorkerProcess::wait_exit(std::chrono::milliseconds limit) {
  return m_child->wait_exit(limit);
}

void WorkerProcess::send(int signal_number) { m_child->send(signal_number); }

bool WorkerProcess::running() { return m_child->running(); }

}  // namespace lorvane::test
