// Command-line options of lorvane-station-standin.
//
//   --host ADDRESS    address to listen on (default 127.0.0.1)
//   --port N          port, 0 for any free one (default 2020, or
//                     LORVANE_STANDIN_PORT when that is set and not empty)
//   --delay-ms N      wait N ms before answering each request
//   --fail-every N    answer every Nth request with 503 "queue is full"
//   --chat            speak the OpenAI-style chat completions API instead
//                     (POST /v1/chat/completions, GET /v1/models)
//   --chat-model NAME the one model the chat mode lists and accepts
//                     (default "lorvane-standin")
//   --reasoning       in chat mode, begin every answer with a
//                     "<think>...</think>" block, as reasoning models do
//   --help            print the usage text
// Each option also takes the form --name=value.
//
// `parse_station_options(args, env_port)` is pure: `args` are the arguments
// after the program name, `env_port` the value of LORVANE_STANDIN_PORT when
// set. An unknown option, a missing value, or a number that is not a whole
// number in range throws OptionsError naming it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorvane::standin {

class OptionsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StationOptions {
  std::string host = "127.0.0.1";
  int port = 2020;
  int delay_ms = 0;
  int fail_every = 0;  // 0: never
  bool chat = false;
  std::string chat_model = "lorvane-standin";
  bool reasoning = false;
  bool help = false;
};

[[nodiscard]] StationOptions parse_station_options(const std::vector<std::string>& args,
                                                   const std::optional<std::string>& env_port);

[[nodiscard]] const char* station_usage();

}  // namespace lorvane::standin
