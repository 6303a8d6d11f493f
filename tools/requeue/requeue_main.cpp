// lorvane-requeue: chosen assets back to "pending", in one transaction.
#include <chrono>
#include <iostream>
#include <utility>

#include "tools/common/command_line.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/common/time_argument.hpp"
#include "tools/common/tool_main.hpp"
#include "tools/common/writable_database.hpp"
#include "tools/requeue/asset_requeue.hpp"
#include "tools/requeue/requeue_report.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/settings_source.hpp"

namespace {

const char* const k_usage =
    "usage: lorvane-requeue [--failed [--since TIME] [--until TIME]] [--done-without-tags] "
    "[--all-done]\n"
    "                       [--model-not LABEL] [--done-before TIME] [--id ID...] [--project P]\n"
    "                       [--include-processing] [--dry-run] [--db PATH]\n"
    "  Puts the chosen assets back to \"pending\" in one transaction, so that the worker\n"
    "  analyses them again. Their updated_at is renewed as the worker renews it: they\n"
    "  wait behind the assets already queued, in the order they had. Caption, tags,\n"
    "  outlines and embedding stay until the worker replaces them. Choose with one or\n"
    "  more of:\n"
    "  --failed              assets whose analysis failed\n"
    "    --since TIME        only those whose failure the worker recorded at or after\n"
    "                        TIME (09:35 today, 2024-05-01, 2024-05-01T09:35:00;\n"
    "                        local time unless it ends in Z or +HH:MM)\n"
    "    --until TIME        only those recorded before TIME\n"
    "  --done-without-tags   done assets whose tag list is empty (null, \"\" or [])\n"
    "  --all-done            every done asset\n"
    "  --model-not LABEL     re-analysis: done assets whose stored model label is not\n"
    "                        LABEL (lorvane-status and the console show the labels)\n"
    "  --done-before TIME    re-analysis: done assets analysed before TIME; with\n"
    "                        --model-not, only those that meet both\n"
    "  --id ID...            the assets named after the options, whatever their status\n"
    "  and narrow or widen with:\n"
    "  --project P           only assets of project P\n"
    "  --include-processing  also take an asset named by --id that is \"processing\"\n"
    "                        (a worker may be analysing it right now)\n"
    "  --dry-run             print what would change and change nothing\n"
    "  --db PATH             the database (default: LORVANE_DB_PATH, else\n"
    "                        data/lorvane.sqlite3 under the repository root)\n"
    "  Assets in the trash and assets already pending are left alone. An id that\n"
    "  names no asset changes nothing at all.\n";

// The order matters: the raw `--done-before` text is stored before the `chooses_anything` check so
// that it counts as a selector, and it is replaced by its parsed form only afterwards.
lorvane::ops::RequeueSelection selection_from(const lorvane::ops::CommandLine& line) {
  using lorvane::ops::UsageError;
  lorvane::ops::RequeueSelection selection;
  selection.failed = line.has("--failed");
  selection.done_without_tags = line.has("--done-without-tags");
  selection.all_done = line.has("--all-done");
  if (auto label = line.value("--model-not")) {
    // An empty label is refused with a usage message rather than becoming a selector.
    if (label->empty()) {
      throw UsageError("--model-not needs the label the assets should not have");
    }
    selection.done_model_not = *label;
  }
  selection.done_before = line.value("--done-before");  // parsed below
  selection.include_processing = line.has("--include-processing");
  // The ids and the project come from the shared asset-choice parsing; `--id` takes the words
  // after the options.
  lorvane::ops::AssetChoice choice = lorvane::ops::asset_choice(line);
  selection.ids = std::move(choice.ids);
  selection.project = std::move(choice.project);
  if (!selection.chooses_anything()) {
    throw UsageError(
        "choose what to re-queue: --failed, --done-without-tags, --all-done, --model-not, "
        "--done-before or --id");
  }
  // The reference time for parsing time arguments such as "09:35 today", truncated to microseconds
  // to match the store's time form.
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  if (auto done_before = line.value("--done-before")) {
    selection.done_before = lorvane::ops::parse_time_argument("--done-before", *done_before, now);
  }
  // The two bounds are accepted only with `--failed`; the conditional expression picks which
  // optional receives the parsed time from the option's name.
  for (const char* option : {"--since", "--until"}) {
    if (auto text = line.value(option)) {
      if (!selection.failed) {
        throw UsageError(std::string(option) + " goes with --failed");
      }
      (std::string(option) == "--since" ? selection.failed_since : selection.failed_until) =
          lorvane::ops::parse_time_argument(option, *text, now);
    }
  }
  return selection;
}

int requeue(const std::vector<std::string>& args, const std::string& argv0) {
  using namespace lorvane::ops;
  // The first list holds options that stand alone and the second holds options that take a value,
  // as the usage shows them.
  const CommandLine line(
      args,
      {"--failed", "--done-without-tags", "--all-done", "--id", "--include-processing",
       "--dry-run"},
      {"--project", "--db", "--since", "--until", "--model-not", "--done-before"});
  // The selection is checked before the database is opened, so usage errors never open it.
  const RequeueSelection selection = selection_from(line);
  const DryRun dry_run = line.has("--dry-run") ? DryRun::yes : DryRun::no;
  lorvane::store::Connection con =
      open_for_writing(database_path(line, argv0, lorvane::EnvironmentSettings()));
  // A fresh `now`, taken after the database is open, stamps `updated_at`; it is separate from the
  // time used to parse the arguments.
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  const RequeueOutcome outcome = requeue_assets(con, selection, now, dry_run);
  // Returns 0 on both real and dry runs; failures arrive as exceptions thrown out of this function
  // into `run_tool`.
  std::cout << requeue_text(outcome, dry_run);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The handlers are installed first, so they are in place for the whole run.
  lorvane::install_interrupt_handlers("lorvane-requeue");
  return lorvane::ops::run_tool(
      "lorvane-requeue", k_usage, argc, argv,
      [&](const std::vector<std::string>& args) { return requeue(args, argv[0]); });
}
