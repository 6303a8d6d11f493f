/*
 * Pairs failed assets with the error text the worker logged for them by scanning the whole log
 * once. Each asset's exact line prefix is built up front; a later line for the same asset
 * overwrites an earlier reason, so the last one wins. Reasons are copied into the list only after
 * the whole log is read.
 */
#include "tools/ops/failure_log.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "tools/ops/ops_error.hpp"
#include "worker/common/text.hpp"

namespace lorvane::ops {

void attach_failure_reasons(const std::string& log_path, std::vector<FailedAsset>& failures) {
  std::ifstream log(log_path, std::ios::binary);
  if (!log) {
    throw OpsError("cannot read worker log " + log_path + ": " + std::strerror(errno));
  }
  std::map<std::string, std::string> prefixes;  // line prefix -> asset id
  for (const FailedAsset& failed : failures) {
    prefixes["[worker] failed asset=" + failed.asset_id + ": "] = failed.asset_id;
  }
  std::map<std::string, std::string> reasons;
  std::string line;
  while (std::getline(log, line)) {
    if (!starts_with(line, "[worker] failed asset=")) {
      continue;
    }
    // A trailing carriage return is dropped so that a log with CRLF line endings does not leave it
    // at the end of the reason.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // An id may itself hold ": ", so every listed id is tried; the longest
    // matching prefix names the asset.
    std::size_t best = 0;
    const std::string* best_id = nullptr;
    for (const auto& [prefix, id] : prefixes) {
      if (prefix.size() > best && starts_with(line, prefix)) {
        best = prefix.size();
        best_id = &id;
      }
    }
    if (best_id != nullptr) {
      reasons[*best_id] = line.substr(best);
    }
  }
  for (FailedAsset& failed : failures) {
    auto it = reasons.find(failed.asset_id);
    if (it != reasons.end()) {
      failed.reason = it->second;
    }
  }
}

}  // namespace lorvane::ops
