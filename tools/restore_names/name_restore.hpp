// Putting the host's own names back over the worker's display names, from
// the names the worker kept (worker/store/host_names.hpp).
//
// `restore_names(con, selection, dry_run)` takes, in one immediate
// transaction, the kept names of every renamed asset (`all`), of a project
// (`project`, alone or narrowing the others) or of the listed `ids`, and
// puts back each whose asset still holds the worker's last display name;
// one the host renamed since is left alone unless `force`. An id with no
// kept name changes nothing at all: the outcome lists it in `unknown_ids`
// and the transaction is rolled back. With DryRun::yes nothing is written.
// Database failures propagate with the database's message (SQLite::Exception);
// an interrupt during the work rolls everything back.
//
// `restore_text` is the report: one line per asset, then a summary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/dry_run.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/host_names.hpp"

namespace lorvane::ops {

struct NameRestoreSelection {
  bool all = false;
  std::optional<std::string> project;
  std::vector<std::string> ids;
  store::RestoreForce force = store::RestoreForce::no;
};

struct NameRestoreOutcome {
  std::vector<store::KeptHostName> restored;
  std::vector<store::KeptHostName> renamed_since;  // left alone
  std::vector<std::string> unknown_ids;
};

[[nodiscard]] NameRestoreOutcome restore_names(store::Connection& con,
                                               const NameRestoreSelection& selection,
                                               DryRun dry_run);

[[nodiscard]] std::string restore_text(const NameRestoreOutcome& outcome, DryRun dry_run);

}  // namespace lorvane::ops
