/*
 * Builds what lorvane-reembed prints when it ends from the backfill counts and the run details.
 * `reembed_text` gives either a single "nothing to re-embed" sentence or a summary line followed
 * by optional lines for skipped, failed and interrupted work. `failure_lines` gives one line per
 * encode failure. Stored texts pass through `printable` in both.
 */
#include "tools/reembed/reembed_report.hpp"

#include <cstdio>

#include "tools/common/report_text.hpp"

namespace lorvane::ops {

namespace {

// Formats with one decimal place, e.g. 58.2 for the seconds and 85.6 for the rate.
std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::string reembed_text(const BackfillCounts& counts, const ReembedRun& run) {
  const std::string model = "model '" + printable(run.model_name) + "'";
  // The short form needs no candidates, no writes and no interrupt; an interrupted run with zero
  // candidates still gets the full summary and the interrupt line.
  if (counts.candidates == 0 && counts.written == 0 && !counts.interrupted) {
    return run.scope == BackfillScope::missing
               ? "nothing to re-embed: every done asset with a caption has an embedding of " +
                     model + "\n"
               : "nothing to re-embed: no done asset has a caption\n";
  }
  std::string out = "re-embedded " + std::to_string(counts.written) + " of " +
                    std::to_string(counts.candidates) + " captions with " + model + " (" +
                    std::to_string(run.dim) + " values each) in " + fixed(run.seconds) + " s";
  // Omits the rate when no time was measured, which avoids dividing by zero; 4980 written in 58.2
  // s gives 85.6 captions/s.
  if (run.seconds > 0) {
    out += " (" + fixed(static_cast<double>(counts.written) / run.seconds) + " captions/s)";
  }
  out += "\n";
  if (counts.changed_meanwhile > 0) {
    out += "skipped " + std::to_string(counts.changed_meanwhile) +
           " whose caption or status changed while this ran\n";
  }
  if (!counts.failures.empty()) {
    out += "could not embed " + std::to_string(counts.failures.size()) +
           " (the reasons are on standard error)\n";
  }
  if (counts.interrupted) {
    // Work already handled is written plus skipped plus failed, and the remainder is floored at
    // zero; e.g. 5000 candidates with 4340 written, 12 skipped and 8 failed leave 640.
    const std::int64_t handled = counts.written + counts.changed_meanwhile +
                                 static_cast<std::int64_t>(counts.failures.size());
    const std::int64_t remaining = counts.candidates > handled ? counts.candidates - handled : 0;
    out += "stopped by the interrupt: run again to embed the remaining " +
           std::to_string(remaining) + "\n";
  }
  return out;
}

std::string failure_lines(const BackfillCounts& counts, const std::string& program) {
  std::string out;
  for (const EncodeFailure& f : counts.failures) {
    out +=
        program + ": could not embed " + printable(f.asset_id) + ": " + printable(f.reason) + "\n";
  }
  return out;
}

}  // namespace lorvane::ops
