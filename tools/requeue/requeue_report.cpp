/*
 * Builds the text lorvane-requeue prints from a RequeueOutcome. Small helpers format a count, a
 * status name, a tally of earlier statuses and an asset label, and requeue_text puts them together
 * in a fixed order: in a dry run the per-asset lines first, then the summary line, then one line
 * for each non-empty group that was left alone. Every stored text passes through printable before
 * it is shown.
 */
#include "tools/requeue/requeue_report.hpp"

#include <map>

#include "tools/common/report_text.hpp"

namespace lorvane::ops {

namespace {

// Caps the labels listed per left-alone group; with 22 assets in a group, 10 labels are shown,
// then "and 12 more".
constexpr std::size_t k_ids_shown = 10;

// Only exactly one takes the singular: "1 asset", but "0 assets" and "2 assets".
std::string assets_count(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " asset" : " assets");
}

std::string status_name(const std::optional<std::string>& status) {
  return status ? printable(*status) : "(null)";
}

// " (1 done, 2 failed)", or nothing when no asset changes.
std::string by_status(const std::vector<ChosenAsset>& assets) {
  // std::map keeps the names in byte order, so "done" precedes "failed"; every null status shares
  // the single "(null)" key.
  std::map<std::string, std::size_t> counts;
  for (const ChosenAsset& a : assets) {
    ++counts[status_name(a.status)];
  }
  std::string out;
  for (const auto& [status, n] : counts) {
    // The first entry opens with " (" and later ones with ", "; for {done: 1, failed: 2} this
    // builds " (1 done, 2 failed", and the return closes it.
    out += (out.empty() ? " (" : ", ") + std::to_string(n) + " " + status;
  }
  return out.empty() ? out : out + ")";
}

std::string label(const ChosenAsset& a) {
  std::string out = printable(a.asset_id);
  // An empty original name is treated like a missing one, so no empty "()" is printed.
  if (a.original_name && !a.original_name->empty()) {
    out += " (" + printable(*a.original_name) + ")";
  }
  return out;
}

void append_group(std::string& out, const std::string& heading,
                  const std::vector<ChosenAsset>& assets) {
  if (assets.empty()) {
    return;
  }
  out += "left alone, " + heading + ": ";
  for (std::size_t i = 0; i < assets.size() && i < k_ids_shown; ++i) {
    out += (i == 0 ? "" : ", ") + label(assets[i]);
  }
  if (assets.size() > k_ids_shown) {
    out += " and " + std::to_string(assets.size() - k_ids_shown) + " more";
  }
  out += "\n";
}

}  // namespace

std::string requeue_text(const RequeueOutcome& outcome, DryRun dry_run) {
  std::string out;
  const std::string count = assets_count(outcome.requeued.size()) + by_status(outcome.requeued);
  // In a dry run with nothing to re-queue, the per-asset list is skipped but the summary still
  // reads "would re-queue 0 assets; dry run, nothing changed".
  if (dry_run == DryRun::yes) {
    if (!outcome.requeued.empty()) {
      out += "would re-queue " + assets_count(outcome.requeued.size()) + ":\n";
      for (const ChosenAsset& a : outcome.requeued) {
        out += "  " + label(a) + "  " + status_name(a.status) + "\n";
      }
    }
    out += "would re-queue " + count + "; dry run, nothing changed\n";
  } else {
    out += "re-queued " + count + "\n";
  }
  // Each group is skipped by append_group when it is empty, so a run with nothing left alone ends
  // after the count line.
  append_group(out, "processing (a worker may hold it; --include-processing takes it too)",
               outcome.left_processing);
  append_group(out, "already pending", outcome.already_pending);
  append_group(out, "in the trash", outcome.in_trash);
  return out;
}

}  // namespace lorvane::ops
