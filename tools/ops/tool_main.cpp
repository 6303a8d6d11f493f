/*
 * Runs a tool's body with shared command-line handling. A help flag anywhere before "--" prints
 * the usage and exits 0. Exceptions become exit codes: 2 with the usage for a UsageError, 128 plus
 * the signal number for an interrupt, and 1 for any other failure.
 */
#include "tools/ops/tool_main.hpp"

#include <csignal>
#include <exception>
#include <iostream>

#include "tools/ops/command_line.hpp"
#include "tools/ops/ops_error.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/log.hpp"

namespace lorvane::ops {

namespace {

int report_interrupt(const std::string& program, int signal_number) {
  std::cerr << program << ": interrupted by " << (signal_number == SIGTERM ? "SIGTERM" : "SIGINT")
            << "\n";
  return 128 + signal_number;
}

}  // namespace

int run_tool(const std::string& program, const std::string& usage, int argc, char** argv,
             const ToolBody& body) {
  const std::vector<std::string> args = arguments(argc, argv);
  // Arguments after "--" are left to the body, so a word such as "-h" there is not taken as a help
  // request.
  for (const std::string& arg : args) {
    if (arg == "--") {
      break;
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << usage;
      return 0;
    }
  }
  try {
    return body(args);
  } catch (const UsageError& e) {
    std::cerr << program << ": " << escape_control_characters(e.what()) << "\n" << usage;
    return 2;
  } catch (const Interrupted& interrupted) {
    return report_interrupt(program, interrupted.signal_number);
  } catch (const std::exception& e) {
    // A statement cut short by an interrupt fails with its own message; the
    // interrupt is what ended the run.
    if (interrupt_requested()) {
      return report_interrupt(program, interrupt_signal());
    }
    std::cerr << program << ": " << escape_control_characters(e.what()) << "\n";
    return 1;
  }
}

}  // namespace lorvane::ops
