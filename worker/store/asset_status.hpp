// The statuses of an asset in `asset_ai.status`, and their texts: the one
// place that spells them. The host application sets "pending" to ask for an
// analysis; the worker writes the other three and "pending" again on a
// re-queue. A row may hold any other text (the host's own), which the job
// query never takes.
#pragma once

#include <array>
#include <string_view>

namespace lorvane::store {

enum class AssetStatus { pending, processing, done, failed };

// Every status, in this order: pending, processing, done, failed.
inline constexpr std::array<AssetStatus, 4> k_asset_statuses = {
    AssetStatus::pending, AssetStatus::processing, AssetStatus::done, AssetStatus::failed};

// "pending", "processing", "done" or "failed".
[[nodiscard]] constexpr std::string_view status_text(AssetStatus status) {
  switch (status) {
    case AssetStatus::pending:
      return "pending";
    case AssetStatus::processing:
      return "processing";
    case AssetStatus::done:
      return "done";
    case AssetStatus::failed:
      return "failed";
  }
  return "";
}

}  // namespace lorvane::store
