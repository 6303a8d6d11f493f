/*
 * Puts the host's names back from the rows the worker kept, and reports what happened.
 * restore_names opens a transaction before reading, lets chosen_rows pick the rows, and stops
 * before any write if a listed id has no kept row. Otherwise each row goes to restored or
 * renamed_since, and writes and the commit happen only outside a dry run. restore_text then
 * renders the outcome, either as a single refusal line for unknown ids, or as per-asset lines
 * followed by a summary.
 */
#include "tools/restore_names/name_restore.hpp"

#include <algorithm>

#include "tools/common/report_text.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::ops {

namespace {

// A present name is quoted, so an empty one shows as "" and a missing one as the unquoted (null).
std::string shown(const std::optional<std::string>& name) {
  return name ? "\"" + printable(*name) + "\"" : "(null)";
}

// The kept rows the selection takes; the listed ids without one go to
// `unknown`.
std::vector<store::KeptHostName> chosen_rows(store::Connection& con,
                                             const NameRestoreSelection& selection,
                                             std::vector<std::string>& unknown) {
  // The project's rows are read once, and each listed id is then looked up linearly in them.
  std::vector<store::KeptHostName> rows = store::kept_host_name_rows(con.db(), selection.project);
  // With all set, every row read is taken and the ids are not consulted.
  if (selection.all) {
    return rows;
  }
  std::vector<store::KeptHostName> out;
  for (const std::string& id : selection.ids) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const store::KeptHostName& r) { return r.asset_id == id; });
    // An unknown id that is listed twice is recorded twice, while a known id that is listed twice
    // is taken once, in the order first listed.
    if (it == rows.end()) {
      unknown.push_back(id);
    } else if (std::none_of(out.begin(), out.end(),
                            [&](const store::KeptHostName& r) { return r.asset_id == id; })) {
      out.push_back(*it);
    }
  }
  return out;
}

}  // namespace

NameRestoreOutcome restore_names(store::Connection& con, const NameRestoreSelection& selection,
                                 DryRun dry_run) {
  NameRestoreOutcome outcome;
  // The transaction is opened before the rows are read, so the choice and the writes happen inside
  // the same transaction.
  store::Transaction transaction(con, store::TransactionStart::immediate);
  const std::vector<store::KeptHostName> rows = chosen_rows(con, selection, outcome.unknown_ids);
  if (!outcome.unknown_ids.empty()) {
    return outcome;  // rolled back: nothing changes
  }
  for (const store::KeptHostName& row : rows) {
    // A row counts as standing when its asset still holds the worker's name, or whenever force is
    // given.
    const bool stands = row.worker_name_stands() || selection.force == store::RestoreForce::yes;
    if (stands && dry_run == DryRun::no) {
      if (store::restore_host_name(con, row.asset_id, selection.force) !=
          store::RestoreResult::restored) {
        continue;
      }
    }
    (stands ? outcome.restored : outcome.renamed_since).push_back(row);
  }
  // A dry run leaves the transaction uncommitted, just as the early return for unknown ids does.
  if (dry_run == DryRun::no) {
    transaction.commit();
  }
  return outcome;
}

std::string restore_text(const NameRestoreOutcome& outcome, DryRun dry_run) {
  std::string out;
  // Unknown ids make the whole report this one line; no per-asset lines are printed, because
  // nothing was kept.
  if (!outcome.unknown_ids.empty()) {
    out += "no kept name for:";
    for (const std::string& id : outcome.unknown_ids) {
      out += " " + printable(id);
    }
    out +=
        " (the worker never renamed them since it keeps names, or they were put back already);"
        " nothing changed\n";
    return out;
  }
  const std::string verb = dry_run == DryRun::yes ? "would restore " : "restored ";
  for (const store::KeptHostName& row : outcome.restored) {
    out += verb + printable(row.asset_id) + ": " + shown(row.current_name) + " -> " +
           shown(row.host_name) + "\n";
  }
  for (const store::KeptHostName& row : outcome.renamed_since) {
    out += "left alone " + printable(row.asset_id) + ": renamed since the worker named it " +
           shown(row.display_name) + " (now " + shown(row.current_name) + "; kept " +
           shown(row.host_name) + "; --force puts it back anyway)\n";
  }
  // Summary examples: "restored 1 name", or "would restore 3 names, left 2 renamed since alone
  // (dry run: nothing changed)".
  out += (dry_run == DryRun::yes ? "would restore " : "restored ") +
         std::to_string(outcome.restored.size()) +
         (outcome.restored.size() == 1 ? " name" : " names");
  if (!outcome.renamed_since.empty()) {
    out += ", left " + std::to_string(outcome.renamed_since.size()) + " renamed since alone";
  }
  out += dry_run == DryRun::yes ? " (dry run: nothing changed)\n" : "\n";
  return out;
}

}  // namespace lorvane::ops
