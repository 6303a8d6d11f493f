// Why an asset failed, from the worker's log.
//
// The database keeps no failure text: the worker prints it, one line per
// recorded failure, "[worker] failed asset={asset_id}: {error}".
// `attach_failure_reasons(log_path, failures)` reads the log at `log_path`
// and gives each listed asset the {error} of its last such line; assets
// without a line keep no reason. A log that cannot be read fails with
// OpsError "cannot read worker log {path}: {why}".
#pragma once

#include <string>
#include <vector>

#include "tools/ops/queue_status.hpp"

namespace lorvane::ops {

void attach_failure_reasons(const std::string& log_path, std::vector<FailedAsset>& failures);

}  // namespace lorvane::ops
