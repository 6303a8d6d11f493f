#include "tools/stand_in_station/station_options.hpp"

#include <charconv>

namespace lorvane::standin {

namespace {

int whole_number(const std::string& name, const std::string& text, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must parse: "12x" stops early and fails, "-5" parses but is below 0, and 70000
  // for a port is above max.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > max) {
    throw OptionsError(name + ": expected a whole number from 0 to " + std::to_string(max) +
                       ", got '" + text + "'");
  }
  return value;
}

constexpr int k_max_port = 65535;
constexpr int k_max_count = 1'000'000'000;

}  // namespace

const char* station_usage() {
  return "usage: lorvane-station-standin [--host ADDRESS] [--port N] [--delay-ms N] [--fail-every "
         "N]\n"
         "                               [--chat [--chat-model NAME] [--reasoning]]\n"
         "       lorvane-station-standin --help | --version\n"
         "A stand-in for the Lorvane station: answers caption, detect, segment and query\n"
         "requests from simple colour regions of the image, not from a vision model.\n"
         "--chat answers the OpenAI-style chat completions API instead (POST\n"
         "/v1/chat/completions, GET /v1/models) from the same regions, for\n"
         "LORVANE_PROVIDER=openai_chat; it lists and accepts the one model NAME\n"
         "(default lorvane-standin); --reasoning begins each answer with a <think> block.\n";
}

StationOptions parse_station_options(const std::vector<std::string>& args,
                                     const std::optional<std::string>& env_port) {
  StationOptions options;
  if (env_port.has_value() && !env_port->empty()) {
    options.port = whole_number("LORVANE_STANDIN_PORT", *env_port, k_max_port);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const std::size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    // A flag given as "--chat=yes" has a value, so it falls through to the unknown-option error
    // below.
    if ((name == "--chat" || name == "--reasoning") && !value.has_value()) {
      (name == "--chat" ? options.chat : options.reasoning) = true;
      continue;
    }
    if (name != "--host" && name != "--port" && name != "--delay-ms" && name != "--fail-every" &&
        name != "--chat-model") {
      throw OptionsError("unknown option: " + args[i]);
    }
    if (!value.has_value()) {
      if (i + 1 >= args.size()) {
        throw OptionsError(name + ": missing value");
      }
      // Consumes the next argument as the value whatever it looks like.
      value = args[++i];
    }
    if (name == "--host") {
      options.host = *value;
    } else if (name == "--port") {
      options.port = whole_number(name, *value, k_max_port);
    } else if (name == "--chat-model") {
      // An empty name, as in "--chat-model=", is rejected.
      if (value->empty()) {
        throw OptionsError("--chat-model: expected a name");
      }
      options.chat_model = *value;
    } else if (name == "--delay-ms") {
      options.delay_ms = whole_number(name, *value, k_max_count);
    } else {
      options.fail_every = whole_number(name, *value, k_max_count);
    }
  }
  return options;
}

}  // namespace lorvane::standin
