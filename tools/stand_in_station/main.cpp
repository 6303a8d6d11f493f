// lorvane-station-standin: a stand-in for the Lorvane station, so the worker
// can be watched end to end without the vision server. It answers from the
// colours and shapes in the image, not from a vision model.
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/stand_in_station/station_options.hpp"
#include "tools/stand_in_station/station_server.hpp"
#include "worker/common/program_version.hpp"
#include "worker/common/settings.hpp"

namespace {

void write_line(std::string_view line) { std::cerr << line << std::endl; }

// Blocks SIGINT and SIGTERM in every thread, so that only sigwait() below
// receives them.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lorvane::standin;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto answered = lorvane::answer_version_or_help("lorvane-station-standin",
                                                            station_usage(), args, std::cout)) {
    return *answered;
  }
  try {
    const StationOptions options =
        parse_station_options(args, lorvane::env_get("LORVANE_STANDIN_PORT"));
    if (options.help) {
      std::cout << station_usage();
      return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = block_stop_signals();
    StationServer server(options, write_line);
    server.start();
    write_line(
        "[standin] listening on http://" + options.host + ":" + std::to_string(server.port()) +
        (options.chat ? " (a stand-in chat completions server at /v1, model " + options.chat_model +
                            ": answers from colour regions, not a vision model)"
                      : " (a stand-in for the Lorvane station: answers from colour regions, not a "
                        "vision model)"));
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    write_line(std::string("[standin] stopped by ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
  } catch (const OptionsError& error) {
    std::cerr << "lorvane-station-standin: " << error.what() << "\n" << station_usage();
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "lorvane-station-standin: " << error.what() << "\n";
    return 1;
  }
}
