// lorvane-check's look at the settings: every variable the worker reads,
// its value (or the default that applies), whether the worker's own parsers
// take it, and values that parse but surely do not mean what was meant.
//
// `check_settings(settings, report)` adds one finding per known setting
// (area "setting"), and one problem per LORVANE_* variable that the worker
// does not read (a typo, with the nearest known name). Problems: a value the
// worker refuses (it would stop, or fail every asset), a sleep it cannot
// sleep, an unknown provider, tags mode or name mode, a switch value that
// counts as the opposite of what it says ("on" for an on-switch, "FALSE" or
// "no" for an off-switch), a missing value the chosen provider needs. The
// database path is the database check's (database_check.hpp). Reads only
// `settings`; never fails.
#pragma once

#include <string>
#include <vector>

#include "tools/check/check_report.hpp"
#include "worker/common/settings_source.hpp"

namespace lorvane::ops {

void check_settings(const SettingsSource& settings, CheckReport& report);

// The names of every setting the worker reads, in the order of the check.
[[nodiscard]] const std::vector<std::string>& known_setting_names();

}  // namespace lorvane::ops
