// lorvane-console: one live local web page for the worker's queue, its
// workers, failures, re-queue, search and results.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>

#include "tools/common/command_line.hpp"
#include "tools/common/database_requirements.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/secret_file.hpp"
#include "tools/common/service_environment.hpp"
#include "tools/common/tool_main.hpp"
#include "tools/console/console_options.hpp"
#include "tools/console/console_server.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"

namespace {

const char* const k_program = "lorvane-console";

const char* const k_usage =
    "usage: lorvane-console [--listen HOST:PORT] [--db PATH]\n"
    "  Serves one live web page over the shared database: the queue and its rate,\n"
    "  the workers and what each holds, the failures with a re-queue, the assets\n"
    "  with their outlines, search, and re-embedding of the missing; and at\n"
    "  /metrics the text of lorvane-status --prometheus for a scraper. Stops on\n"
    "  Ctrl-C or SIGTERM.\n"
    "  --listen HOST:PORT  where to listen (default 127.0.0.1:8470; port 0 picks a\n"
    "                      free one). Off the loopback a token is required.\n"
    "  --db PATH           the database (default: LORVANE_DB_PATH, else\n"
    "                      data/lorvane.sqlite3 under the repository root)\n"
    "  Settings: LORVANE_CONSOLE_TOKEN (or LORVANE_CONSOLE_TOKEN_FILE, a file whose\n"
    "  first line is the token): every request must then carry it, by the sign-in\n"
    "  form's cookie or an \"Authorization: Bearer\" header. LORVANE_CONSOLE_HOSTS:\n"
    "  comma-separated host names the console may be reached by besides its address.\n";

// As ssh does for its keys: a token others can read is no secret.
void warn_of_exposed_token(const lorvane::SettingsSource& settings) {
  using namespace lorvane;
  const auto warn = [](const std::string& what) {
    std::cerr << k_program << ": warning: " << what << std::endl;
  };
  const auto token = settings.get(setting::k_console_token.name);
  const bool token_set = token && !trim(*token).empty();
  if (!token_set) {
    if (const auto file = settings.get(setting::k_console_token_file.name);
        file && !file->empty()) {
      if (const auto exposed = ops::exposed_secret_file(*file)) {
        warn("the token file " + *exposed);
      }
    }
    return;
  }
  // The token given in the environment: the file it came from, when it
  // was the service's environment file.
  std::vector<std::string> files;
  if (const auto& applied = ops::service_environment().path) {
    files.push_back(*applied);
  }
  if (files.empty() || files.front() != ops::k_installed_env_file) {
    files.emplace_back(ops::k_installed_env_file);
  }
  for (const std::string& file : files) {
    if (ops::env_file_sets(file, std::string(setting::k_console_token.name))) {
      if (const auto exposed = ops::exposed_secret_file(file)) {
        warn("the environment file holding LORVANE_CONSOLE_TOKEN, " + *exposed);
      }
    }
  }
}

// A named pipe or a device as the database would answer 500 on every
// page (or hang the first read): refused at once, as the other tools do.
// A missing file is not: the host application may create it later.
void require_usable_database(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::status(path, ec))) {
    lorvane::ops::require_database_file(path, "read database");
  }
}

int console(const std::vector<std::string>& args, const std::string& argv0,
            const lorvane::SettingsSource& settings) {
  using namespace lorvane::ops;
  using namespace lorvane::console;
  // --help and --version are answered by run_tool.
  const CommandLine line(args, {}, {"--listen", "--db"});
  if (!line.words().empty()) {
    throw UsageError("unexpected argument: " + line.words().front());
  }
  const ListenAddress listen = parse_listen(line.value("--listen").value_or(k_default_listen));
  const ConsoleOptions options =
      read_console_options(listen, database_path(line, argv0, settings), settings);
  warn_of_exposed_token(settings);
  require_usable_database(options.db_path);
  ConsoleServer server(options, settings);
  server.bind();
  std::thread serving([&] { server.serve(); });
  ListenAddress bound = options.listen;
  bound.port = server.port();
  std::cout << k_program << ": serving " << options.db_path << " on http://" << listen_text(bound)
            << "/" << (options.token ? " (a token is required)" : "") << std::endl;
  while (!lorvane::interrupt_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  server.stop();
  serving.join();
  std::cout << k_program << ": stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Requests (and the overview's two halves) read on several threads at
  // once.
  lorvane::ops::use_sqlite_without_memory_statistics();
  lorvane::install_interrupt_handlers();
  const lorvane::EnvironmentSettings settings;
  return lorvane::ops::run_tool(
      k_program, k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return console(args, argv[0], settings); });
}
