// One built program run as a child process of a test: the one harness behind
// the worker's process tests (tests/main/worker_process.hpp) and the operator
// tools' (tests/tools/ops_test_support.hpp).
//
// The child's environment is the test's own, or only PATH, HOME and the
// sanitizers' options (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) from it
// with `ChildOptions::clean_environment`; then the changes of
// `ChildOptions::env` apply in order (a value sets the variable, nothing
// unsets it). Its standard input is `input` (empty when none is given); its
// standard output and error go to two files, read back at any time: kept as
// `{capture_stem}.out` and `.err` when a stem is given, otherwise temporary
// files removed with the object. The destructor kills and collects a child
// that still runs.
//
// Starting throws std::runtime_error "cannot start {program}" when the
// program cannot be run or `cwd` cannot be entered. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::test {

struct ChildOptions {
  std::vector<std::string> args;  // after the program name
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool clean_environment = false;
  std::string cwd;  // the test's own when empty
  std::string input;
  std::string capture_stem;
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const ChildOptions& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;

  // Waits until standard output holds `needle` `times` times; false after
  // `limit`.
  [[nodiscard]] bool wait_for_out(const std::string& needle, std::chrono::milliseconds limit,
                                  int times = 1) const;
  // The exit status (128 + signal when killed by one), or nothing after
  // `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // The exit status, however long the child takes.
  int wait();
  // Signals a child that still runs; nothing once it has ended.
  void send(int signal_number);
  [[nodiscard]] bool running();
  [[nodiscard]] pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::string m_out_path;
  std::string m_err_path;
  bool m_remove_captures = false;
};

// The whole file as bytes, or "" when it cannot be read.
[[nodiscard]] std::string file_text(const std::string& path);

}  // namespace lorvane::test
