// lorvane-reembed: caption embeddings of the current model for the done
// assets, in short batches, without asking the station anything.
#include <unistd.h>

#include <iostream>

#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/tool_main.hpp"
#include "tools/common/writable_database.hpp"
#include "tools/reembed/embedding_backfill.hpp"
#include "tools/reembed/progress_meter.hpp"
#include "tools/reembed/reembed_report.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace {

// The same name tags the interrupt handlers, is passed to `run_tool`, and prefixes every failure
// line on standard error.
const char* const k_program = "lorvane-reembed";

const char* const k_usage =
    "usage: lorvane-reembed [--missing | --all] [--batch N] [--db PATH]\n"
    "  Gives every done asset with a caption an embedding of the current model\n"
    "  (LORVANE_EMBEDDING_MODEL, with the worker's caches, HF_HUB_OFFLINE honoured),\n"
    "  made as the worker makes it, without asking the station anything. Writes in\n"
    "  short transactions, so the host application and the worker go on meanwhile;\n"
    "  Ctrl-C stops after the batch in hand, with nothing half-written.\n"
    "  --missing    only assets without an embedding of this model (the default)\n"
    "  --all        every done asset with a caption, replacing what is stored\n"
    "  --batch N    captions per transaction (default 64)\n"
    "  --db PATH    the database (default: LORVANE_DB_PATH, else\n"
    "               data/lorvane.sqlite3 under the repository root)\n";

// Rejects positional words and the combination of both scope flags. When neither flag is given,
// the scope is `missing`, and the batch size defaults to 64 captions.
lorvane::ops::BackfillOptions options_from(const lorvane::ops::CommandLine& line) {
  using namespace lorvane::ops;
  if (!line.words().empty()) {
    throw UsageError("unexpected argument: " + line.words().front());
  }
  if (line.has("--missing") && line.has("--all")) {
    throw UsageError("--missing and --all exclude each other");
  }
  BackfillOptions options;
  options.scope = line.has("--all") ? BackfillScope::all : BackfillScope::missing;
  options.batch_size = static_cast<std::size_t>(line.count("--batch", 64, 1));
  return options;
}

std::unique_ptr<lorvane::enrich::embedding::SentenceEncoder> load_model(
    const std::string& model_name, const lorvane::SettingsSource& settings) {
  // Any `std::exception` from loading becomes an OpsError naming the model. This happens before
  // `make_worker_tables` and the backfill run, so "nothing written" holds for this tool's own
  // writes.
  try {
    return lorvane::enrich::load_embedding_model(model_name, settings);
  } catch (const std::exception& e) {
    throw lorvane::ops::OpsError("cannot load the embedding model '" + model_name +
                                 "': " + e.what() + "; nothing written");
  }
}

int reembed(const std::vector<std::string>& args, const std::string& argv0,
            const lorvane::SettingsSource& settings) {
  using namespace lorvane::ops;
  const CommandLine line(args, {"--missing", "--all"}, {"--batch", "--db"});
  const BackfillOptions options = options_from(line);
  lorvane::store::Connection con = open_for_writing(database_path(line, argv0, settings));
  ReembedRun run;
  run.model_name = lorvane::enrich::embedding_model_name(settings);
  run.scope = options.scope;
  const auto model = load_model(run.model_name, settings);
  // The dimension is used only in the final report's "values each".
  run.dim = static_cast<std::int64_t>(model->dimension());
  make_worker_tables(con);

  // One clock serves both the meter and the total run time, so the rate in the progress output and
  // the seconds in the report are measured on the same scale.
  const SecondsClock clock = steady_seconds();
  const double start = clock();
  ProgressMeter meter(
      std::cerr,
      ::isatty(STDERR_FILENO) != 0 ? ProgressMeter::Style::bar : ProgressMeter::Style::lines,
      "re-embedded", clock);
  const BackfillCounts counts = backfill_embeddings(
      con, run.model_name,
      [&](const std::vector<std::string>& captions) {
        // The backfill hands over captions one batch at a time; each batch is encoded with the
        // loaded model under the configured model name.
        return lorvane::enrich::embed_captions(*model, run.model_name, captions);
      },
      options, [&](std::int64_t done, std::int64_t total) { meter.advance(done, total); });
  // Ends any open bar line before the summary is printed, so the report does not start in the
  // middle of the bar on a shared terminal.
  meter.finish();
  run.seconds = clock() - start;
  std::cout << reembed_text(counts, run) << std::flush;
  // Failure reasons go to standard error after the summary on standard output, one line per
  // caption.
  std::cerr << failure_lines(counts, k_program);
  if (counts.interrupted) {
    // Follows the shell's 128-plus-signal convention; Ctrl-C, which is SIGINT (2), gives exit
    // status 130.
    return 128 + lorvane::interrupt_signal();
  }
  // Exits 1 when any caption failed, even though the other captions were written.
  return counts.failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  lorvane::install_interrupt_handlers(k_program);
  // These environment settings feed the database path, the model name and the model loading alike.
  const lorvane::EnvironmentSettings settings;
  return lorvane::ops::run_tool(
      k_program, k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return reembed(args, argv[0], settings); });
}
