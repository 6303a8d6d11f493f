#include "tools/common/tool_main.hpp"

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>

#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/service_environment.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/log.hpp"
#include "worker/common/program_version.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

namespace {

constexpr const char* k_env_file_usage =
    "  --env-file PATH  take the settings from the service's environment file PATH\n"
    "                   over this environment's (without it, and without --db and\n"
    "                   LORVANE_DB_PATH, /etc/lorvane/worker.env is read when it exists)\n";

// The test suite points the installed file at one of its own, so that a
// machine where the package is installed runs the tools' tests as any other
// does. Not a setting (no LORVANE_ prefix, which the check reads as one):
// the service and operators never set it.
constexpr const char* k_test_installed_env_file = "TEST_LORVANE_INSTALLED_ENV_FILE";

std::string installed_env_file() {
  return EnvironmentSettings().get(k_test_installed_env_file).value_or(k_installed_env_file);
}

int report_interrupt(const std::string& program, int signal_number) {
  std::cerr << program << ": interrupted by " << (signal_number == SIGTERM ? "SIGTERM" : "SIGINT")
            << "\n";
  return 128 + signal_number;
}

}  // namespace

int run_tool(const std::string& program, const std::string& usage_of_tool, int argc, char** argv,
             const ToolBody& body) {
  const std::string usage =
      usage_of_tool + k_env_file_usage +
      "  --help | --version  this text, or the version and commit of the build\n";
  std::vector<std::string> args = arguments(argc, argv);
  if (const std::optional<int> answered = answer_version_or_help(program, usage, args, std::cout)) {
    return *answered;
  }
  try {
    const ServiceEnvironment applied = apply_service_environment(args, installed_env_file());
    if (applied.unreadable) {
      std::cerr << program << ": note: cannot read the installed environment file "
                << *applied.unreadable << "; using this environment only\n";
    }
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
