// The worker process: no arguments, configured by the environment, runs
// until an interrupt or a failure outside the per-asset handler ends it; it
// always exits with a non-zero status.
#include <csignal>
#include <exception>
#include <iostream>

#include "worker/common/interrupt.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/main/startup.hpp"
#include "worker/common/log.hpp"
#include "worker/main/worker_loop.hpp"
#include "worker/main/worker_presence.hpp"

namespace {

// What the presence file says of the provider: the start-up lines but the
// database's.
std::string provider_description(const lorvane::Startup& startup) {
  std::string out;
  for (const auto& line : startup.log_lines) {
    if (line.rfind("db=", 0) != 0) {
      out += (out.empty() ? "" : " ") + line;
    }
  }
  return out;
}

int report_interrupt(int signal_number) {
  std::cerr << "interrupted by " << (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") << std::endl;
  return 128 + signal_number;
}

}  // namespace

int main(int, char** argv) {
  lorvane::install_interrupt_handlers();
  // The settings, the provider and the caption embedder live as long as the
  // process.
  const lorvane::EnvironmentSettings settings{};
  try {
    lorvane::Startup startup = lorvane::read_startup(argv[0] != nullptr ? argv[0] : "", settings);
    for (const auto& line : startup.log_lines) {
      lorvane::log_line(line);
    }
    lorvane::enrich::CaptionEmbedder embedder(settings);
    lorvane::WorkerPresence presence(startup.db_path, provider_description(startup),
                                     lorvane::epoch_seconds_now, std::cerr);
    lorvane::run_passes(startup, settings, embedder, presence);
  } catch (const lorvane::Interrupted& interrupted) {
    return report_interrupt(interrupted.signal_number);
  } catch (const std::exception& e) {
    // A statement or request cut short by the interrupt fails with its own
    // message; the interrupt is what ended the process.
    if (lorvane::interrupt_requested()) {
      return report_interrupt(lorvane::interrupt_signal());
    }
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 1;
}
