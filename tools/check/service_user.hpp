// Who the worker runs as, and who runs the check: so that an access the
// check finds missing (or finds only for another user) names the service's
// account and the command that gives it.
//
// `service_user(unit_files)` reads the last `User=` of the first unit file
// of `unit_files` that exists, then of that unit's drop-ins
// ({file}.d/*.conf, in name order, later ones winning); "lorvane" (the
// account the package makes) when none sets it. The default list is where
// systemd looks for lorvane-worker.service, the administrator's folder
// first. Reads at most 64 KiB of each file; never throws.
//
// `current_user()` is this process's effective user's name (its number when
// it has no name).
#pragma once

#include <string>
#include <vector>

namespace lorvane::ops {

inline constexpr const char* k_default_service_user = "lorvane";

[[nodiscard]] const std::vector<std::string>& installed_unit_files();

[[nodiscard]] std::string service_user(
    const std::vector<std::string>& unit_files = installed_unit_files());

[[nodiscard]] std::string current_user();

// A shell word: `text` in single quotes when it holds anything but letters,
// digits and "/._-+:@", so that a command shown can be pasted as it is.
[[nodiscard]] std::string shell_word(const std::string& text);

}  // namespace lorvane::ops
