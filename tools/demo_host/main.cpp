// lorvane-demo-host: a small stand-in for the host application, enough to
// watch the worker at work: it lays out the host's tables, registers sample
// pictures as pending assets, waits for the worker and shows the results.
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "tools/demo_host/asset_table.hpp"
#include "tools/demo_host/host_database.hpp"
#include "tools/demo_host/sample_assets.hpp"
#include "tools/demo_host/status_wait.hpp"
#include "worker/common/program_version.hpp"
#include "worker/common/settings.hpp"

namespace {

// Handed to the help answer, and printed on stderr for an unknown command or a wrong argument
// count.
constexpr const char* k_usage =
    "usage: lorvane-demo-host init DB_PATH\n"
    "       lorvane-demo-host samples DB_PATH PROJECT_DIR\n"
    "       lorvane-demo-host wait DB_PATH TIMEOUT_S\n"
    "       lorvane-demo-host table DB_PATH\n"
    "       lorvane-demo-host --help | --version\n";

// Writes the samples and their rows, then prints one line per registered sample with its id,
// description and stored path.
int run_samples(const std::string& db_path, const std::string& project_dir) {
  for (const auto& sample : lorvane::demo::register_samples(db_path, project_dir)) {
    std::cout << "[demo] " << sample.id << " pending: " << sample.what << " ("
              << sample.storage_path << ")\n";
  }
  return 0;
}

int run_wait(const std::string& db_path, const std::string& timeout_text) {
  // The text is parsed as decimal seconds. NaN, infinite and negative values are then refused with
  // the setting's name, while 0 is allowed.
  const double timeout_s = lorvane::parse_decimal_seconds("TIMEOUT_S", timeout_text);
  if (!std::isfinite(timeout_s) || timeout_s < 0) {
    throw lorvane::SettingError("TIMEOUT_S: must be a finite number of seconds, 0 or more: '" +
                                timeout_text + "'");
  }
  // Progress lines end with std::endl, so each is flushed and shows while the wait goes on.
  const bool settled = lorvane::demo::wait_until_settled(
      db_path, timeout_s,
      [](std::string_view line) { std::cout << "[demo] " << line << std::endl; });
  if (!settled) {
    std::cout << "[demo] timed out after " << timeout_text << " s with assets still waiting"
              << std::endl;
  }
  // A timeout exits with 1, so a calling script sees it as a failure.
  return settled ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
  // A help or version request is answered before any command is looked at.
  if (const auto answered =
          lorvane::answer_version_or_help("lorvane-demo-host", k_usage, args, std::cout)) {
    return *answered;
  }
  // No arguments give an empty command, which matches nothing and falls through to the usage text.
  const std::string command = args.empty() ? "" : args[0];
  // Each command needs exactly its listed arguments. One more or fewer falls through to the usage
  // text and exit code 2.
  if (command == "init" && args.size() == 2) {
    lorvane::demo::init_host_database(args[1]);
    std::cout << "[demo] host tables ready in " << args[1] << "\n";
    return 0;
  }
  if (command == "samples" && args.size() == 3) {
    return run_samples(args[1], args[2]);
  }
  if (command == "wait" && args.size() == 3) {
    return run_wait(args[1], args[2]);
  }
  if (command == "table" && args.size() == 2) {
    std::cout << lorvane::demo::format_asset_table(lorvane::demo::asset_rows(args[1]));
    return 0;
  }
  std::cerr << k_usage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Any exception derived from std::exception, such as a database, file system or setting error,
  // is printed with the program's name and exits with 1. Usage errors exit with 2 and success with
  // 0.
  try {
    // argv + 1 skips the program's own name.
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << "lorvane-demo-host: " << error.what() << "\n";
    return 1;
  }
}
