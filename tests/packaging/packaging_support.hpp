// Helpers of the packaging tests: run a program to its end and keep what it
// printed, verify a systemd unit file, and find the port an installed
// stand-in station listens on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/main/worker_process.hpp"

namespace lorvane::test {

struct Finished {
  int status = -1;     // exit status; 128 + signal when a signal ended it
  std::string output;  // standard output and standard error together
};

// The programs of the build's one list (cmake/Programs.cmake), in its order.
[[nodiscard]] std::vector<std::string> listed_programs();

// Runs `argv` (argv[0] looked up on PATH) to its end, standard input empty.
[[nodiscard]] Finished run_program(const std::vector<std::string>& argv);

// Whether systemd-analyze is there and verifies a minimal unit cleanly
// (it cannot in some containers); nothing when it can, else why not.
[[nodiscard]] std::optional<std::string> unit_verification_unavailable();

// Runs `systemd-analyze verify` on the unit file at `unit` (a template
// "name@.service" through the instance "name@check.service"). Its output,
// empty when the unit is clean; the exit status is folded in.
[[nodiscard]] std::string verify_unit(const std::filesystem::path& unit);

// The port a started stand-in station reports on standard error ("listening
// on http://127.0.0.1:{port}"), waited for up to five seconds; 0 when it
// never says.
[[nodiscard]] int wait_for_standin_port(const WorkerProcess& station);

}  // namespace lorvane::test
