// Why an asset failed, from the worker's log.
//
// The worker prints each failure, one line per recorded failure
// (worker/main/failure_line.hpp: "[worker] failed asset={asset_id}:
// {error}"); databases from before the worker kept its failure records hold
// the text nowhere else. The log is
// read from a file, or from standard input when its name is "-" (for
// `journalctl -u lorvane-worker | lorvane-status --log -`).
//
// `worker_message(line)` is the "[worker] ..." part of a log line: the whole
// line when it begins so (as the worker prints it, or `journalctl -o cat`),
// or what follows a service manager's journal prefix "{time} {host}
// {program}[{pid}]: " ("[{pid}]" optional), the time in journalctl's short
// forms ("Dec 17 05:55:18", with ".123456"; "2026-12-17T05:55:18+0000" and
// the other ISO forms; "Thu 2026-12-17 05:55:18 UTC"; "[ 1234.567890]";
// "1702792518.123456"). Anything else is not a worker line: nothing.
//
// `read_failure_reasons(log, ids)` gives each of `ids` the {error} of its
// last failed line; ids without a line are absent. An id may hold ": ", so
// the longest listed id whose line prefix matches names the asset.
// `attach_failure_reasons(source, failures)` does that for the listed
// failures that have no reason yet (the worker's failure records come
// first; the log is the fallback for failures recorded before them). A log file that cannot be read
// fails with OpsError "cannot read worker log {path}: {why}"; a device, a socket or a directory is
// refused so
// ("...: it is a character device, not a log file"), a named pipe is read
// as standard input is. A line longer than k_log_line_limit (1 MiB) is read
// through and skipped, never held whole.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/status/failed_assets.hpp"

namespace lorvane::ops {

inline constexpr std::size_t k_log_line_limit = 1024 * 1024;

[[nodiscard]] std::optional<std::string_view> worker_message(std::string_view line);

using FailureReasons = std::map<std::string, std::string>;

[[nodiscard]] FailureReasons read_failure_reasons(std::istream& log,
                                                  const std::vector<std::string>& ids);
// `source` is a file path, or "-" for standard input.
[[nodiscard]] FailureReasons read_failure_reasons(const std::string& source,
                                                  const std::vector<std::string>& ids);

void attach_failure_reasons(const std::string& source, std::vector<FailedAsset>& failures);

}  // namespace lorvane::ops
