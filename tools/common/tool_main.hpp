// The frame of each operator tool's main(): help, the service's environment
// file (service_environment.hpp: "--env-file PATH" is taken out of the
// arguments before `body` sees them), failures and exit status.
//
// `run_tool(program, usage, argc, argv, body)` runs `body` with the
// arguments (argv without the program name) and returns the exit status:
// what `body` returns; 0 after printing `usage` on standard output for
// "-h" or "--help" (with a line on --env-file added), or the version for
// "--version" (whichever comes first, before a "--";
// worker/common/program_version.hpp), the usage ending in a line about
// these two; 2 after "{program}: {message}" and the usage on
// standard error for a UsageError; 1 after "{program}: {message}" on
// standard error for any other failure (OpsError, a database statement);
// 128 + the signal after "{program}: interrupted by SIGINT" (or SIGTERM) when
// `body` ends with Interrupted, or with any failure once an interrupt was
// requested (worker/common/interrupt.hpp; only tools that install the
// handlers get one). Every {message} has its control characters escaped as
// the worker's log escapes them: it may quote the user's own arguments or
// stored texts.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lorvane::ops {

using ToolBody = std::function<int(const std::vector<std::string>& args)>;

[[nodiscard]] int run_tool(const std::string& program, const std::string& usage, int argc,
                           char** argv, const ToolBody& body);

}  // namespace lorvane::ops
