// The worker process: no arguments, configured by the environment, runs
// until an interrupt or a failure outside the per-asset handler ends it; it
// always exits with a non-zero status. "--version" or "--help" alone prints
// the version or the usage on standard output and exits 0; any other
// argument prints the usage on standard error and exits with status 2,
// before anything else is read.
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "worker/common/interrupt.hpp"
#include "worker/common/log.hpp"
#include "worker/common/program_version.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/main/counting_provider.hpp"
#include "worker/main/fatal_message.hpp"
#include "worker/main/startup.hpp"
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

constexpr const char* k_program = "lorvane-worker";
constexpr std::chrono::seconds k_interrupt_grace{10};

const char* const k_usage =
    "usage: lorvane-worker\n"
    "       lorvane-worker --help | --version\n"
    "  Takes no other arguments. Enriches the host application's pending image assets\n"
    "  in the database LORVANE_DB_PATH (default: data/lorvane.sqlite3 under the\n"
    "  folder above the one holding this program) and runs until stopped by\n"
    "  SIGINT or SIGTERM. Every setting is an environment variable; lorvane-check\n"
    "  checks them all, and the database, station and model, before a start.\n";

int report_interrupt(int signal_number) {
  std::cerr << lorvane::stderr_lines(std::string(k_program) + ": interrupted by " +
                                         (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") + "\n",
                                     lorvane::LogPriority::info)
            << std::flush;
  return 128 + signal_number;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    if (const auto answered =
            lorvane::answer_version_or_help(k_program, k_usage, {argv[1]}, std::cout)) {
      return *answered;
    }
  }
  if (argc > 1) {
    std::cerr << k_program << ": takes no arguments, not '"
              << lorvane::escape_control_characters(argv[1]) << "'\n"
              << k_usage;
    return 2;
  }
  // Every step the worker waits in looks at an interrupt at least once a
  // second; should one not, the grace ends the process anyway.
  lorvane::install_interrupt_handlers(k_program, k_interrupt_grace);
  // The settings, the provider and the caption embedder live as long as the
  // process.
  const lorvane::EnvironmentSettings settings{};
  // systemd names the journal's stream; lines there carry their priority.
  lorvane::use_journal_priorities(settings.get("JOURNAL_STREAM"));
  try {
    lorvane::Startup startup = lorvane::read_startup(argv[0] != nullptr ? argv[0] : "", settings);
    for (const auto& line : startup.log_lines) {
      lorvane::log_line(line);
    }
    if (lorvane::enrich::embedding_model_name(settings).empty()) {
      lorvane::log_line(lorvane::enrich::k_embeddings_off);
    }
    lorvane::enrich::CaptionEmbedder embedder(settings);
    // Its one line, when it cannot record the worker, is a warning, said once
    // the first pass has opened the database: a start that ends there says
    // only why it ended.
    lorvane::WorkerPresence presence(
        startup.db_path, provider_description(startup), lorvane::epoch_seconds_now, std::cerr,
        lorvane::setting_text(settings, lorvane::setting::k_worker_name),
        lorvane::RemarkWhen::database_opened);
    // The provider's requests are counted in the live-worker record.
    startup.provider =
        std::make_unique<lorvane::CountingProvider>(std::move(startup.provider), presence.counts());
    lorvane::run_passes(startup, settings, embedder, presence);
  } catch (const lorvane::Interrupted& interrupted) {
    return report_interrupt(interrupted.signal_number);
  } catch (const std::exception& e) {
    // A statement or request cut short by the interrupt fails with its own
    // message; the interrupt is what ended the process.
    if (lorvane::interrupt_requested()) {
      return report_interrupt(lorvane::interrupt_signal());
    }
    std::cerr << lorvane::stderr_lines(lorvane::fatal_text(k_program, e),
                                       lorvane::LogPriority::error)
              << std::flush;
    return 1;
  }
  return 1;
}
