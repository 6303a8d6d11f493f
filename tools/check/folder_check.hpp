// lorvane-check's look at the files of a sample of assets: can the worker
// read the stored files, and write the named/ folder of their projects
// (two levels above each stored file) where it makes the alias links?
//
// `check_folders(db, settings, report)` takes the stored paths of up to 200
// assets, the waiting ones first, and checks the first 10 distinct project
// folders among them: the named/ folder writable when it exists, else its
// nearest existing parent writable (the worker creates it); and one stored
// file per project readable. Findings go to the area "folders"; nothing is
// checked for named/ when LORVANE_GENERATE_NAMES or
// LORVANE_CREATE_NAMED_ALIAS is off. Access is checked for the user running
// the check, and a relative stored path against the check's working
// directory (the worker resolves it against its own). Creates nothing;
// never throws.
#pragma once

#include "tools/check/check_report.hpp"
#include "tools/common/readonly_database.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

void check_folders(ReadOnlyDatabase& db, const SettingsSource& settings, CheckReport& report);

// Before a start: the stored files of up to 20 waiting assets (no analysis
// yet, pending or processing), opened for reading as the user running the
// check (the service's own under the unit) and closed again. None of them
// readable is a problem that fails every asset, naming the user, the first
// file and why, and the folder relative paths were read from; some of them
// unreadable is a note; no waiting asset with a stored path adds nothing.
// Reads nothing but the files' first byte's permission; never throws.
void check_waiting_files(ReadOnlyDatabase& db, CheckReport& report);

}  // namespace lorvane::ops
