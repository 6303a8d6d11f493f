// lorvane-console: one live local web page for the worker's queue, its
// workers, failures, re-queue, search and results.
#include <sqlite3.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "tools/console/console_options.hpp"
#include "tools/console/console_server.hpp"
#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/tool_main.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/settings_source.hpp"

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
  const ConsoleOptions options = read_console_options(listen, database_path(line, argv0), settings);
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
  // once; SQLite's memory statistics, which nothing here reads, would have
  // every allocation of every one of them take one mutex. Set before SQLite
  // starts.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  lorvane::install_interrupt_handlers();
  const lorvane::EnvironmentSettings settings;
  return lorvane::ops::run_tool(k_program, k_usage, argc, argv,
                                [&](const std::vector<std::string>& args) {
                                  return console(args, argv[0], settings);
                                });
}
